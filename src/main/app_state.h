#pragma once
// The back end's one shared record. Created once before the shell is built, lives as long as it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/locked.h"

namespace velmora_desktop {

namespace audio {
struct AudioRecorder;
}

struct OverlaySize {
    double width = 30.0;
    double height = 7.0;
};

struct AppState {
    explicit AppState(std::string api_base);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Locked<std::string> api_url;
    Locked<std::optional<std::string>> auth_token;
    Locked<bool> recording{false};
    Locked<std::unique_ptr<audio::AudioRecorder>> recorder;
    // Shared by reference count: the level emitter and transcription tasks outlive the command
    // that started them.
    std::shared_ptr<std::atomic<bool>> level_stop = std::make_shared<std::atomic<bool>>(true);
    Locked<std::string> indicator_theme{std::string("system")};
    std::shared_ptr<std::atomic<std::uint64_t>> generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    Locked<OverlaySize> overlay_size;
    Locked<double> overlay_bottom{0.0};
    // Longest recording kept, in seconds (VELMORA_MAX_RECORDING_SECONDS at start-up).
    std::atomic<std::uint32_t> max_recording_seconds{600};
};

}  // namespace velmora_desktop
