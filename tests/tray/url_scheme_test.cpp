// Registering the deep-link scheme in a throw-away XDG folder: every mimeapps.list layout a user
// may have, the file replaced in one step, and Exec values that GLib reads back as the exact path.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/desktop_integration.h"
#include "platform/linux/desktop_entry.h"

namespace velmora_desktop {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh XDG config and data folder for one case; the variables are put back afterwards.
class XdgHome {
public:
    XdgHome() : root_(fs::temp_directory_path() / ("velmora-xdg-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(counter_++))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~XdgHome() {
        for (auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        std::error_code ec;
        fs::permissions(config(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    fs::path config() const { return root_ / "config"; }
    fs::path mimeapps() const { return config() / "mimeapps.list"; }
    fs::path entry() const { return root_ / "data" / "applications" / "com.velmora.desktop.desktop"; }

private:
    static inline int counter_ = 0;
    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

const platform::AutostartEntry kEntry{"com.velmora.desktop", "Velmora", "/opt/velmora/velmora"};
const std::string kLine = "x-scheme-handler/velmora=com.velmora.desktop.desktop\n";

TEST(UrlScheme, EveryMimeappsLayoutEndsWithOneHandlerLine) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::string after;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "[Default Applications]\n" + kLine},
        {"empty", "", "[Default Applications]\n" + kLine},
        {"group last, no final line break", "[Default Applications]",
         "[Default Applications]\n" + kLine},
        {"entry without final line break", "[Default Applications]\ntext/html=b.desktop",
         "[Default Applications]\n" + kLine + "text/html=b.desktop"},
        {"only other groups, no final line break", "[Added Associations]\ntext/plain=e.desktop;",
         "[Added Associations]\ntext/plain=e.desktop;\n[Default Applications]\n" + kLine},
        {"other groups around ours",
         "# mine\n[Added Associations]\nx-scheme-handler/velmora=other.desktop;\n\n[Default Applications]\n"
         "text/html=b.desktop\n[Removed Associations]\n",
         "# mine\n[Added Associations]\nx-scheme-handler/velmora=other.desktop;\n\n[Default Applications]\n" +
             kLine + "text/html=b.desktop\n[Removed Associations]\n"},
        {"CR LF line ends", "[Default Applications]\r\ntext/html=b.desktop\r\n",
         "[Default Applications]\r\n" + kLine + "text/html=b.desktop\r\n"},
        {"the user's own choice is kept", "[Default Applications]\n x-scheme-handler/velmora = mine.desktop\n",
         "[Default Applications]\n x-scheme-handler/velmora = mine.desktop\n"},
        {"a commented-out handler is no choice", "[Default Applications]\n#x-scheme-handler/velmora=old.desktop\n",
         "[Default Applications]\n" + kLine + "#x-scheme-handler/velmora=old.desktop\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgHome home;
        if (c.before) write(home.mimeapps(), *c.before);
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), c.after);
        // Registering again changes nothing.
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), c.after);
        // No temporary file is left next to it.
        for (const auto& f : fs::directory_iterator(home.config()))
            EXPECT_EQ(f.path().filename(), "mimeapps.list") << f.path();
    }
}

TEST(UrlScheme, ReadOnlyFileOrFolderIsLeftAloneWithAnError) {
    const std::string before = "[Default Applications]\ntext/html=b.desktop\n";
    struct Case {
        const char* name;
        bool file_read_only;
        const char* error_part;
    };
    const Case cases[] = {{"read-only file", true, "is read-only; left unchanged"},
                          {"read-only folder", false, "cannot write in"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgHome home;
        write(home.mimeapps(), before);
        if (c.file_read_only) {
            fs::permissions(home.mimeapps(), fs::perms::owner_read | fs::perms::group_read);
        } else if (::geteuid() == 0) {
            continue;  // root writes into any folder; only the file's own mode is honoured then
        } else {
            fs::permissions(home.config(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        auto error = platform::register_url_scheme(kEntry, "velmora");
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
        EXPECT_EQ(read(home.mimeapps()), before);
        // The program's own entry is in place, and a later start completes the registration.
        EXPECT_TRUE(fs::exists(home.entry()));
        fs::permissions(home.config(), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(home.mimeapps(), fs::perms::owner_write, fs::perm_options::add);
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), "[Default Applications]\n" + kLine + "text/html=b.desktop\n");
    }
}

TEST(UrlScheme, ReplacingKeepsPermissionsAndFollowsALink) {
    XdgHome home;
    const fs::path real = home.config() / "dotfiles" / "mimeapps.list";
    write(real, "[Default Applications]\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, home.mimeapps());
    ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(home.mimeapps()));
    EXPECT_EQ(read(real), "[Default Applications]\n" + kLine);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The Exec value as a desktop environment reads it: GLib's key file (string escapes) and then its
// argument splitting (the quoting rule), with "%%" standing for "%".
std::string exec_as_read_back(const std::string& file) {
    g_autoptr(GKeyFile) keys = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) return "load failed";
    g_autofree gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
    if (!exec) return std::string("bad value: ") + error->message;
    std::string value = exec;
    const std::string field = " %u";
    if (value.size() < field.size() || value.compare(value.size() - field.size(), field.size(), field) != 0)
        return "no %u: " + value;
    value.resize(value.size() - field.size());
    for (std::size_t at = 0; (at = value.find("%%", at)) != std::string::npos; ++at) value.erase(at, 1);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(value.c_str(), &argc, &argv, &error)) return std::string("bad quoting: ") + error->message;
    std::string first = argc == 1 ? argv[0] : "argument count " + std::to_string(argc);
    g_strfreev(argv);
    return first;
}

TEST(UrlScheme, ExecNamesTheProgramExactlyWhateverItsPath) {
    const std::string paths[] = {"/opt/velmora/velmora",       "/home/a b/Velmora App/velmora",
                                 "/tmp/100%/velmora %u",        "/tmp/back\\slash/$HOME/`id`/\"q\"",
                                 "/tmp/tab\there/line\nbreak", "/tmp/ünïcode/velmora"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        XdgHome home;
        ASSERT_EQ(platform::register_url_scheme({"com.velmora.desktop", "Velmora", path}, "velmora"), std::nullopt);
        EXPECT_EQ(exec_as_read_back(home.entry()), path);
    }
    EXPECT_EQ(platform::desktop_entry::exec_argument("/a b/100%/\\$x"), "\"/a b/100%%/\\\\\\\\\\\\$x\"");
}

}  // namespace
}  // namespace velmora_desktop
