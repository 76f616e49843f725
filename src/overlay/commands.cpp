// The overlay window commands. Synchronous commands run on the main thread; the ones that touch
// the window asynchronously post their work there and return at once.
#include "overlay/commands.h"

#include "base/links.h"
#include "base/log.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"

namespace velmora_desktop::commands {

Outcome show_overlay(const AppHandle& app) {
    app.run_on_main([show = app.show_window_inactive, exists = app.window_exists] {
        if (exists(overlay::kLabel)) show(overlay::kLabel);
    });
    return Outcome::none();
}

Outcome resize_overlay(const AppHandle& app, overlay::OverlayState& state, double width, double height) {
    state.overlay_size.set({width, height});
    double bottom = state.overlay_bottom.get();
    if (!app.window_exists(overlay::kLabel)) return Outcome::none();
    // Growing and shrinking keeps the bottom edge where the last placement put it; size and
    // position change together, so the edge does not jump between the two.
    std::optional<MonitorRecord> monitor;
    if (bottom > 0.0) monitor = app.current_monitor(overlay::kLabel);
    if (monitor)
        app.set_window_geometry(overlay::kLabel, overlay::keep_bottom_position(*monitor, width, height, bottom), width,
                                height);
    else
        app.set_window_size(overlay::kLabel, width, height);
    app.set_corner_radius(overlay::kLabel, overlay::corner_radius(height));
    return Outcome::none();
}

Outcome reposition_overlay(const AppHandle& app, overlay::OverlayState& state) {
    overlay::OverlaySize size = state.overlay_size.get();
    app.run_on_main([app, &state, size] {
        Point p = overlay::active_screen_overlay_pos(app, size.width, size.height);
        if (app.window_exists(overlay::kLabel)) app.move_window(overlay::kLabel, p);
        state.overlay_bottom.set(p.y + size.height);
        log::core().info("reposition_overlay: moved overlay to ({}, {})", p.x, p.y);
    });
    return Outcome::none();
}

Outcome set_overlay_clickthrough(const AppHandle& app, bool enabled) {
    log::core().info("set_overlay_clickthrough: enabled={}", enabled);
    if (!app.window_exists(overlay::kLabel)) {
        log::core().warn("set_overlay_clickthrough: overlay window not found");
        return Outcome::none();
    }
    if (auto error = app.set_ignore_mouse(overlay::kLabel, enabled))
        log::core().error("set_overlay_clickthrough: failed: {}", *error);
    else
        log::core().info("set_overlay_clickthrough: success");
    return Outcome::none();
}

Outcome open_overlay_url(const AppHandle& app, const std::string& url) {
    log::core().info("open_overlay_url: {}", links::printable(url));
    // Any page can send this, so only web links go to the system's handler.
    if (!links::is_web_url(url)) {
        log::core().error("open_overlay_url: failed: refused, only http and https links are opened");
        return Outcome::none();
    }
    if (auto error = app.open_url(url)) log::core().error("open_overlay_url: failed: {}", *error);
    return Outcome::none();
}

Outcome get_indicator_theme(overlay::OverlayState& state) { return Outcome::of(state.indicator_theme.get()); }

Outcome set_indicator_theme(const AppHandle& app, overlay::OverlayState& state, const std::string& theme) {
    state.indicator_theme.set(theme);
    emit_event(app, "overlay:theme", theme);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
