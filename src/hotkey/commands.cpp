// Hotkey and keyboard-settings commands: they drive the key tap and the two system settings
// push-to-talk on Fn depends on (the Accessibility trust and the Fn-key preference).
#include "hotkey/commands.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "hotkey/fn_usage.h"
#include "hotkey/hotkey.h"
#include "hotkey/state.h"
#include "platform/accessibility.h"
#include "platform/session.h"
#include "platform/settings_tools.h"

namespace velmora_desktop::commands {

Outcome start_hotkey(const AppHandle& app, const std::string& shortcut) {
    if (!hotkey::initialized.load()) {
        hotkey::init(app);
        // Gives the tap thread time to install the tap before the shortcut is in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    hotkey::set_shortcut(shortcut);
    return Outcome::none();
}

Outcome stop_hotkey() {
    hotkey::set_shortcut("");
    return Outcome::none();
}

Outcome update_hotkey(const std::string& shortcut) {
    hotkey::set_shortcut(shortcut);
    return Outcome::none();
}

Outcome start_shortcut_capture(const AppHandle& app) {
    hotkey::start_capture(app);
    return Outcome::none();
}

Outcome stop_shortcut_capture() {
    hotkey::stop_capture();
    return Outcome::none();
}

namespace {
Json shortcut_mode(const platform::session::Capabilities& can) {
    return Json{{"holdToTalk", can.hold_to_talk},
                {"keyTap", can.key_tap},
                {"toggleCommand", can.toggle_command},
                {"problem", can.hold_to_talk_problem}};
}
}  // namespace

Outcome get_shortcut_mode() { return Outcome::of(shortcut_mode(platform::session::capabilities())); }

void watch_shortcut_mode(const AppHandle& app) {
    platform::session::on_hold_to_talk_change([app](const platform::session::Capabilities& can) {
        log::hotkey().info("Shortcut mode changed: hold to talk {}",
                           can.hold_to_talk ? "works again" : "stopped (" + can.hold_to_talk_problem + ")");
        emit_event(app, "shortcut:mode", shortcut_mode(can));
    });
}

Outcome check_accessibility_permission() { return Outcome::of(platform::accessibility_trusted()); }

Outcome open_accessibility_settings() {
    platform::request_accessibility();  // the page asks again with check_accessibility_permission
    return Outcome::none();
}

Outcome open_keyboard_settings() {
    if (auto error = platform::start_tool(platform::kUrlOpener, {platform::kKeyboardSettingsUrl}))
        return Outcome::fail(*error);
    return Outcome::none();
}

Outcome get_fn_usage_type() {
    auto run = platform::run_tool(platform::kPreferenceTool,
                                  {"read", platform::kFnUsageDomain, platform::kFnUsageKey});
    // Missing tool, failing tool (the preference was never written) and odd output all mean unknown.
    if (!run.started || run.status != 0) return Outcome::of(-1);
    return Outcome::of(hotkey::parse_fn_usage(utf8_lossy(run.out)).value_or(-1));
}

Outcome set_fn_usage_type(int value) {
    auto run = platform::run_tool(
        platform::kPreferenceTool,
        {"write", platform::kFnUsageDomain, platform::kFnUsageKey, "-int", std::to_string(value)});
    if (!run.started) return Outcome::fail(run.error);
    if (run.status != 0) return Outcome::fail(utf8_lossy(run.err));
    log::core().info("Set AppleFnUsageType to {}", value);
    return Outcome::none();
}

}  // namespace velmora_desktop::commands
