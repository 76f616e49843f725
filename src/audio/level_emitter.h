#pragma once
// The level emitter: sends the recorder's level as "audio:level" about 30 times a second.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "audio/samples.h"
#include "base/app_handle.h"

namespace velmora_desktop::audio {

inline constexpr std::chrono::milliseconds kLevelPeriod{33};

// The event payload: the shortest decimal text that reads back as the same 32-bit float, or
// null when the value is not finite.
std::string level_payload(float level);

// Emits, sleeps kLevelPeriod, and again, until `stop` is true. Runs on its own (detached) thread;
// `stop` belongs to one recording, so an emitter never outlives its own recording's stop.
void run_level_emitter(AppHandle app, std::shared_ptr<const std::atomic<bool>> stop,
                       std::shared_ptr<const LevelCell> level);

}  // namespace velmora_desktop::audio
