#pragma once
// The program's whole record: one slice per feature that keeps state between commands. Created
// once before the shell is built, lives as long as it. Only the composition sees it whole; the
// catalogue hands each command its feature's slice.
#include <string>
#include <utility>

#include "audio/recording_state.h"
#include "overlay/overlay_state.h"
#include "transcribe/service_state.h"

namespace velmora_desktop {

struct AppState {
    explicit AppState(std::string api_base) : transcribe(std::move(api_base)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    transcribe::ServiceState transcribe;
    audio::RecordingState audio;
    overlay::OverlayState overlay;
};

}  // namespace velmora_desktop
