#pragma once
// The overlay (recording indicator) window: creation, placement from the shell's screens and
// monitors, and the monitor that keeps it above the Dock.
#include <memory>
#include <utility>

#include "base/app_handle.h"
#include "base/geometry.h"
#include "base/locked.h"
#include "overlay/overlay_state.h"

namespace velmora_desktop::overlay {

inline constexpr const char* kLabel = "overlay";

// Creates the overlay window and returns its first position. Main thread.
std::pair<double, double> init_overlay(const AppHandle& app, OverlayState& state);

// Starts the thread that every 1.5 s posts a Dock-placement check to the main thread. The thread
// runs for the rest of the process; (x, y) is the last known position.
void start_overlay_monitor(const AppHandle& app, double x, double y);

// The idle overlay's Dock placement from the shell's current screens. Main thread.
Point overlay_position(const AppHandle& app);

// Placement of a width x height overlay on the screen with the keyboard focus. Main thread.
Point active_screen_overlay_pos(const AppHandle& app, double width, double height);

// One check of the monitor: moves the overlay when the Dock placement has changed by more than
// 2 points from `follow`, which it then updates. Main thread.
void follow_dock(const AppHandle& app, Locked<Point>& follow);

}  // namespace velmora_desktop::overlay
