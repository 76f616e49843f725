/*
 * Keeps the overlay's size and theme in AppState and answers the other overlay commands with an
 * empty success, without touching a window.
 */
#include "main/commands.h"

namespace velmora_desktop::commands {

Outcome show_overlay(const AppHandle&) { return Outcome::none(); }
Outcome resize_overlay(const AppHandle&, AppState& state, double width, double height) {
    state.overlay_size.set({width, height});
    return Outcome::none();
}
Outcome reposition_overlay(const AppHandle&, AppState&) { return Outcome::none(); }
Outcome set_overlay_clickthrough(const AppHandle&, bool) { return Outcome::none(); }
Outcome open_overlay_url(const AppHandle&, const std::string&) { return Outcome::none(); }
Outcome get_indicator_theme(AppState& state) { return Outcome::of(state.indicator_theme.get()); }
Outcome set_indicator_theme(const AppHandle& app, AppState& state, const std::string& theme) {
    // Stored before the broadcast, so a page that asks for the theme on receiving the event reads
    // the new value.
    state.indicator_theme.set(theme);
    emit_event(app, "overlay:theme", theme);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
