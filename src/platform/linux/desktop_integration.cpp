#include "platform/desktop_integration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora_desktop::platform {
namespace fs = std::filesystem;
namespace {

fs::path xdg(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v) return v;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / fallback;
}

fs::path autostart_file(const AutostartEntry& e) {
    return xdg("XDG_CONFIG_HOME", ".config") / "autostart" / (e.identifier + ".desktop");
}

// Desktop entry Exec values quote arguments with double quotes and escape \ " ` $.
std::string exec_quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) return "cannot write " + path.string();
    return std::nullopt;
}

}  // namespace

bool autostart_enabled(const AutostartEntry& entry) { return fs::exists(autostart_file(entry)); }

std::optional<std::string> enable_autostart(const AutostartEntry& entry) {
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=" << exec_quote(entry.exe)
         << "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    return write_file(autostart_file(entry), text.str());
}

std::optional<std::string> disable_autostart(const AutostartEntry& entry) {
    std::error_code ec;
    fs::remove(autostart_file(entry), ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> register_url_scheme(const AutostartEntry& entry, const std::string& scheme) {
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=" << entry.name << "\nExec=" << exec_quote(entry.exe)
         << " %u\nMimeType=x-scheme-handler/" << scheme << ";\nNoDisplay=true\nTerminal=false\n";
    auto apps = xdg("XDG_DATA_HOME", ".local/share") / "applications";
    auto file = apps / (entry.identifier + ".desktop");
    std::ifstream existing(file);
    std::stringstream current;
    current << existing.rdbuf();
    if (current.str() == text.str()) return std::nullopt;
    if (auto error = write_file(file, text.str())) return error;

    // Default handler for the scheme, unless the user chose another one.
    auto mimeapps = xdg("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
    std::ifstream in(mimeapps);
    std::stringstream list;
    list << in.rdbuf();
    const std::string key = "x-scheme-handler/" + scheme + "=";
    std::string content = list.str();
    if (content.find(key) != std::string::npos) return std::nullopt;
    const std::string section = "[Default Applications]";
    std::string line = key + entry.identifier + ".desktop\n";
    auto pos = content.find(section);
    if (pos == std::string::npos)
        content += (content.empty() || content.back() == '\n' ? "" : "\n") + section + "\n" + line;
    else
        content.insert(pos + section.size() + 1, line);
    return write_file(mimeapps, content);
}

}  // namespace velmora_desktop::platform
