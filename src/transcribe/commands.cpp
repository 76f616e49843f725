#include "main/commands.h"

namespace velmora_desktop::commands {

Outcome transcribe_stream(const AppHandle&, AppState&, Bytes, std::optional<std::string>,
                          std::optional<std::string>, bool) {
    return Outcome::fail("not available yet");
}
Outcome transcribe(const AppHandle&, AppState&, Bytes, std::optional<std::string>, std::optional<std::string>) {
    return Outcome::fail("not available yet");
}

}  // namespace velmora_desktop::commands
