#include "platform/desktop_integration.h"

#include "platform/linux/desktop_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    text << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=" << exec_argument(entry.exe)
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
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=" << exec_argument(entry.exe)
         << " %u\nMimeType=x-scheme-handler/" << scheme << ";\nNoDisplay=true\nTerminal=false\n";
    auto file = xdg("XDG_DATA_HOME", ".local/share") / "applications" / (entry.identifier + ".desktop");
    if (read_file(file) != text.str())
        if (auto error = replace_file(file, text.str())) return error;

    // Default handler for the scheme, unless the user chose another one. Checked on every start,
    // so a registration that failed half-way is completed later.
    auto mimeapps = xdg("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
    auto updated = desktop_entry::with_default_handler(read_file(mimeapps), "x-scheme-handler/" + scheme,
                                                       entry.identifier + ".desktop");
    if (!updated) return std::nullopt;
    return replace_file(mimeapps, *updated);
}

}  // namespace velmora_desktop::platform
