#pragma once
// The packed application configuration.
#include <string>
#include <vector>

namespace velmora_desktop::shell {

struct WindowConfig {
    std::string label;
    std::string page;  // path inside the packed assets
    std::string title;
    int width = 0;
    int height = 0;
    bool centered = true;
    bool visible = false;
    // The smallest size the user can resize the window to (0: no limit).
    int min_width = 0;
    int min_height = 0;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string description;
    std::string url_scheme;
    std::vector<WindowConfig> windows;  // created at start
    std::string tray_id;
    std::string tray_icon;  // resource path
    std::vector<std::string> capability_windows;
    std::vector<std::string> permissions;
};

AppConfig packed_config();

}  // namespace velmora_desktop::shell
