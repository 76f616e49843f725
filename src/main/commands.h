#pragma once
// Every command the pages can invoke. Sync commands run on the main thread; the async ones
// (transcribe_stream, transcribe, type_text) on a runtime task.
#include <optional>
#include <string>

#include "main/app_handle.h"
#include "main/app_state.h"
#include "main/dispatcher.h"

namespace velmora_desktop::commands {

// Application (src/main/cmd_app.cpp)
Outcome get_platform();
Outcome restart_app(const AppHandle& app);
Outcome show_main_window(const AppHandle& app);

// Session credentials and service address (src/main/cmd_credentials.cpp)
Outcome set_api_url(AppState& state, std::string url);
Outcome set_auth_token(AppState& state, std::optional<std::string> token);
Outcome get_auth_token(AppState& state);
Outcome store_token(const std::string& token);
Outcome get_stored_token();
Outcome delete_stored_token();

// Recording session (src/main/cmd_recording.cpp)
Outcome start_recording(const AppHandle& app, AppState& state);
Outcome stop_recording(const AppHandle& app, AppState& state);
Outcome is_recording(AppState& state);
// The indicator's message when a recording reaches state.max_recording_seconds.
std::string recording_limit_message(std::uint32_t seconds);

// Transcription (src/transcribe/commands.cpp), async
Outcome transcribe_stream(const AppHandle& app, AppState& state, Bytes audio_data,
                          std::optional<std::string> language,
                          std::optional<std::string> enhancement_level, bool type_direct);
Outcome transcribe(const AppHandle& app, AppState& state, Bytes audio_data,
                   std::optional<std::string> language, std::optional<std::string> enhancement_level);

// Text insertion (src/clipboard/commands.cpp), async
Outcome type_text(const std::string& text);

// Hotkey and keyboard settings (src/main/cmd_hotkey.cpp)
Outcome start_hotkey(const AppHandle& app, const std::string& shortcut);
Outcome stop_hotkey();
Outcome update_hotkey(const std::string& shortcut);
Outcome start_shortcut_capture(const AppHandle& app);
Outcome stop_shortcut_capture();
Outcome get_fn_usage_type();
Outcome set_fn_usage_type(int value);
Outcome open_keyboard_settings();
Outcome open_accessibility_settings();
Outcome check_accessibility_permission();

// Overlay window (src/main/cmd_overlay.cpp)
Outcome show_overlay(const AppHandle& app);
Outcome resize_overlay(const AppHandle& app, AppState& state, double width, double height);
Outcome reposition_overlay(const AppHandle& app, AppState& state);
Outcome set_overlay_clickthrough(const AppHandle& app, bool enabled);
Outcome open_overlay_url(const AppHandle& app, const std::string& url);
Outcome get_indicator_theme(AppState& state);
Outcome set_indicator_theme(const AppHandle& app, AppState& state, const std::string& theme);

}  // namespace velmora_desktop::commands
