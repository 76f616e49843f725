#include "platform/desktop_integration.h"

#include "platform/linux/desktop_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace velmora_desktop::platform {
namespace fs = std::filesystem;
using desktop_entry::exec_argument;
using desktop_entry::replace_file;
namespace {

fs::path xdg(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v) return v;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / fallback;
}

// The folders desktops read menu entries from, in order ($XDG_DATA_DIRS or its default).
std::vector<fs::path> data_dirs() {
    const char* v = std::getenv("XDG_DATA_DIRS");
    std::string_view list = v && *v ? v : "/usr/local/share/:/usr/share/";
    std::vector<fs::path> dirs;
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t colon = std::min(list.find(':', at), list.size());
        if (colon > at) dirs.emplace_back(list.substr(at, colon - at));
        at = colon + 1;
    }
    return dirs;
}

fs::path autostart_file(const AutostartEntry& e) {
    return xdg("XDG_CONFIG_HOME", ".config") / "autostart" / (e.identifier + ".desktop");
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool autostart_enabled(const AutostartEntry& entry) { return fs::exists(autostart_file(entry)); }

std::optional<std::string> enable_autostart(const AutostartEntry& entry) {
    std::ostringstream text;
    // TryExec: once the program is gone (its package removed), desktops skip the entry.
    text << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=" << exec_argument(entry.exe)
         << "\nTryExec=" << desktop_entry::string_value(entry.exe)
         << "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    return replace_file(autostart_file(entry), text.str());
}

std::optional<std::string> disable_autostart(const AutostartEntry& entry) {
    std::error_code ec;
    fs::remove(autostart_file(entry), ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> register_url_scheme(const AutostartEntry& entry, const std::string& scheme) {
    const std::string own_id = entry.identifier + ".desktop";
    const auto own_file = xdg("XDG_DATA_HOME", ".local/share") / "applications" / own_id;
    std::string handler = own_id;
    if (auto installed = desktop_entry::installed_handler(entry.exe, scheme, data_dirs())) {
        // The package's menu entry hands the links to this program. An entry of our own would
        // outlive the package and name a program that is gone, so one from an earlier start goes.
        handler = *installed;
        std::error_code ec;
        fs::remove(own_file, ec);
        if (ec) return "cannot remove " + own_file.string() + ": " + ec.message();
    } else {
        std::ostringstream text;
        text << "[Desktop Entry]\nType=Application\nName=" << entry.name
             << "\nExec=" << exec_argument(entry.exe)
             << " %u\nTryExec=" << desktop_entry::string_value(entry.exe) << "\nMimeType=x-scheme-handler/"
             << scheme << ";\nNoDisplay=true\nTerminal=false\n";
        if (read_file(own_file) != text.str())
            if (auto error = replace_file(own_file, text.str())) return error;
    }

    // Default handler for the scheme, unless the user chose another one (an entry this program
    // wrote or installed earlier is no choice: the one serving now takes its place). Checked on
    // every start, so a registration that failed half-way is completed later.
    auto mimeapps = xdg("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
    auto updated =
        desktop_entry::with_default_handler(read_file(mimeapps), "x-scheme-handler/" + scheme, handler,
                                            {own_id, desktop_entry::package_entry_id(entry.exe)});
    if (!updated) return std::nullopt;
    return replace_file(mimeapps, *updated);
}

}  // namespace velmora_desktop::platform
