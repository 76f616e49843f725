/*
 * Audio input for a system with none: there is no host or device to find, and building or playing
 * a stream fails with the shared text.
 */
#include "platform/audio_input.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform::audio_input {

// format_name and format_bytes: src/platform/audio_input.cpp, the same on every system.

struct Host {};
// Empty, but it must be defined before StreamDeleter, whose delete needs a complete type.
struct Stream {};

std::shared_ptr<Host> default_host() { return nullptr; }  // no sound system

std::optional<InputDevice> default_input_device(Host&) { return std::nullopt; }

void StreamDeleter::operator()(Stream* stream) const { delete stream; }

BuildResult build_input_stream(std::shared_ptr<Host>, const InputDevice&, const InputConfig&, DataFn, ErrorFn) {
    return {nullptr, null::kUnavailable};
}

std::optional<std::string> play(Stream&) { return null::kUnavailable; }
// Succeeds, unlike play: no stream is ever built here, so none can be running.
std::optional<std::string> pause(Stream&) { return std::nullopt; }

}  // namespace velmora_desktop::platform::audio_input
