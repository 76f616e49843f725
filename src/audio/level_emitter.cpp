/*
 * Polls a recording's shared level cell and broadcasts each reading as JSON text until the stop
 * flag reads true.
 */
#include "audio/level_emitter.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace velmora_desktop::audio {

std::string level_payload(float level) {
    if (!std::isfinite(level)) return "null";
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, level);  // shortest round-trip form
    if (ec != std::errc()) return "null";
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    return {text, end};
}

void run_level_emitter(AppHandle app, std::shared_ptr<const std::atomic<bool>> stop,
                       std::shared_ptr<const LevelCell> level) {
    while (!stop->load()) {
        if (app.emit_raw) {
            try {
                app.emit_raw("audio:level", level_payload(level->load()));
            } catch (const std::exception&) {
                // a failed emission is ignored
            }
        }
        // A stop set during this sleep is noticed only on waking, up to about one period later.
        std::this_thread::sleep_for(kLevelPeriod);
    }
}

}  // namespace velmora_desktop::audio
