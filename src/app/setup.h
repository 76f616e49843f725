#pragma once
#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/app_handle.h"

namespace velmora_desktop {

// The set-up step: runs once on the main thread after the shell is built, before user input.
// Returns the error that aborts start-up.
std::optional<std::string> setup(const AppHandle& app, AppState& state);

}  // namespace velmora_desktop
