#pragma once
// Every command the pages can invoke. Sync commands run on the main thread; the async ones
// (transcribe_stream, transcribe, type_text) on a runtime task. Each feature declares its own in
// its commands.h; the application's own commands are here.
#include <optional>
#include <string>

#include "app/app_state.h"
#include "audio/commands.h"
#include "base/app_handle.h"
#include "base/command_dispatcher.h"
#include "hotkey/commands.h"
#include "overlay/commands.h"
#include "transcribe/commands.h"
#include "typing/commands.h"

namespace velmora_desktop::commands {

// Application (src/app/cmd_app.cpp)
Outcome get_platform();
Outcome restart_app(const AppHandle& app);
Outcome show_main_window(const AppHandle& app);
Outcome set_tray_retry(const AppHandle& app, bool available);

// Session credentials and service address (src/app/cmd_credentials.cpp)
Outcome set_api_url(AppState& state, std::string url);
Outcome set_auth_token(AppState& state, std::optional<std::string> token);
Outcome get_auth_token(AppState& state);
Outcome store_token(const std::string& token);
Outcome get_stored_token();
Outcome delete_stored_token();

}  // namespace velmora_desktop::commands
