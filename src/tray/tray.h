#pragma once
// Tray menu and everything that brings the main window forward. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"

namespace velmora_desktop::tray {

// Installs the tray menu and its handlers; returns the set-up error, if any.
std::optional<std::string> setup_tray(const AppHandle& app);

// Makes the process a regular one (taskbar/Dock entry), then shows and focuses the window.
void bring_window_to_front(const AppHandle& app, const std::string& label);

// The tray menu's items, top to bottom.
std::vector<MenuItem> menu_items();

// Shows "Retry last dictation" while there is a kept recording to send again.
std::optional<std::string> show_retry_item(const AppHandle& app, bool available);

// A menu item was chosen.
void on_menu_item(const AppHandle& app, const std::string& id);

// The tray icon reported a mouse event.
void on_icon_event(const AppHandle& app, TrayClick click);

// `show_main_window`: show and focus the main window without changing the activation policy.
void show_main_window(const AppHandle& app);

// A second launch of the program was handed to this instance.
void on_second_launch(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// URLs delivered through the deep-link service.
void on_deep_links(const AppHandle& app, const std::vector<std::string>& urls);

}  // namespace velmora_desktop::tray
