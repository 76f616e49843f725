#pragma once
// The overlay (recording indicator) window: creation and the Dock-following monitor.
#include <utility>

#include "main/app_handle.h"
#include "main/app_state.h"

namespace velmora_desktop::overlay {

// Creates the overlay window and returns its first position. Main thread.
std::pair<double, double> init_overlay(const AppHandle& app, AppState& state);

// Starts the monitor thread that keeps the overlay above the Dock.
void start_overlay_monitor(const AppHandle& app, double x, double y);

}  // namespace velmora_desktop::overlay
