/*
 * Creates the hidden overlay window and moves it when the Dock placement changes. A timer thread
 * only posts the checks; the window work runs on the main thread, with positions computed by
 * placement.cpp from the shell's current screens and monitors.
 */
#include "overlay/overlay.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "overlay/placement.h"

namespace velmora_desktop::overlay {

Point overlay_position(const AppHandle& app) {
    return dock_placement(app.screens(), app.monitors(), app.primary_monitor());
}

Point active_screen_overlay_pos(const AppHandle& app, double width, double height) {
    auto main_screen = app.main_screen();
    if (!main_screen) return overlay_position(app);
    return active_screen_placement(main_screen, app.monitors(), width, height, overlay_position(app));
}

std::pair<double, double> init_overlay(const AppHandle& app, OverlayState& state) {
    Point p = overlay_position(app);
    // y grows downwards, so the bottom edge is y plus the height; resize_overlay later holds this
    // edge still.
    state.overlay_bottom.set(p.y + kIdleHeight);

    WindowSpec desc;
    desc.label = kLabel;
    desc.page = "overlay.html";
    desc.title = "";
    desc.position = p;
    desc.width = kIdleWidth;
    desc.height = kIdleHeight;
    desc.resizable = false;
    desc.visible = false;
    desc.decorations = false;
    desc.always_on_top = true;
    desc.focused = false;
    if (auto error = app.create_window(desc)) {
        log::core().error("Failed to create overlay: {}", *error);
        // The position is returned on failure too, so the result does not tell whether a window
        // exists.
        return {p.x, p.y};
    }
    app.run_on_main([setup = app.setup_overlay_window] { setup(kLabel); });
    log::core().info("Overlay initialised at ({}, {})", p.x, p.y);
    return {p.x, p.y};
}

void follow_dock(const AppHandle& app, Locked<Point>& follow) {
    Point next = overlay_position(app);
    follow.with([&](Point& last) {
        // Compares with the last accepted position, not the last one seen, so small drifts add up:
        // two steps of 1.5 points make 3 and trigger a move.
        if (!moved_beyond_threshold(last, next)) return;
        last = next;
        if (app.window_exists(kLabel)) app.move_window(kLabel, next);
        log::core().info("Overlay auto-repositioned to ({}, {})", next.x, next.y);
    });
}

void start_overlay_monitor(const AppHandle& app, double x, double y) {
    auto follow = std::make_shared<Locked<Point>>(Point{x, y});
    // The handle's functions live as long as the shell; the thread keeps its own copy of them.
    std::thread([app, follow] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // The closure may borrow app because this loop never ends, so the thread's copy
            // outlives every posted check.
            app.run_on_main([&app, follow] { follow_dock(app, *follow); });
        }
    }).detach();
}

}  // namespace velmora_desktop::overlay
