#pragma once
// Overlay window commands (overlay/commands.cpp): main thread; the ones that touch the window
// post their work there and return at once.
#include <string>

#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "overlay/overlay_state.h"

namespace velmora_desktop::commands {

Outcome show_overlay(const AppHandle& app);
Outcome resize_overlay(const AppHandle& app, overlay::OverlayState& state, double width, double height);
Outcome reposition_overlay(const AppHandle& app, overlay::OverlayState& state);
Outcome set_overlay_clickthrough(const AppHandle& app, bool enabled);
Outcome open_overlay_url(const AppHandle& app, const std::string& url);
Outcome get_indicator_theme(overlay::OverlayState& state);
Outcome set_indicator_theme(const AppHandle& app, overlay::OverlayState& state, const std::string& theme);

}  // namespace velmora_desktop::commands
