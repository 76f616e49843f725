// Registering the deep-link scheme in a throw-away XDG folder: every mimeapps.list layout a user
// may have, the file replaced in one step, Exec values that GLib reads back as the exact path, and
// the installed program handing the links to its package's menu entry, so that removing the
// package leaves nothing that opens links with a program that is gone.
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Binary mode keeps CR LF as it stands, which the layout cases compare byte for byte. A missing
// file reads as "", the same as an empty one, so tests that care check for existence separately.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders and replaces any earlier content. The unnamed stream closes at the end
// of the statement, so the text is on disk before the next call reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh XDG config and data folder for one case, and a system data folder of its own
// (XDG_DATA_DIRS = <root>/usr/share); the variables are put back afterwards.
class XdgHome {
public:
    // Process id and counter keep homes apart, both within a run and between runs side by side:
    // process 4711 gets velmora-xdg-4711-0, then velmora-xdg-4711-1. An id can come round again,
    // so leftovers under the same name are removed first.
    XdgHome() : root_(fs::temp_directory_path() / ("velmora-xdg-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(counter_++))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
            const char* old = std::getenv(name);
            // The value is copied at once, since the setenv calls below may invalidate the pointer
            // getenv returned. nullopt records that the variable was not set, which differs from
            // set but empty.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_ / "usr" / "share").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ / "etc" / "xdg").c_str(), 1);
    }
    // Variables that were unset are unset again instead of being left as empty strings.
    ~XdgHome() {
        for (auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        std::error_code ec;
        // A case may have taken write permission from the config folder, and remove_all could not
        // empty it then. The error_code forms keep both calls from throwing out of the destructor.
        fs::permissions(config(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // The constructor makes only the root, so this folder does not exist until a test writes into
    // it or the registration creates it, as the "missing" case requires.
    fs::path config() const { return root_ / "config"; }
    fs::path mimeapps() const { return config() / "mimeapps.list"; }
    fs::path entry() const { return root_ / "data" / "applications" / "com.velmora.desktop.desktop"; }
    fs::path root() const { return root_; }

private:
    static inline int counter_ = 0;
    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

const platform::AutostartEntry kEntry{"com.velmora.desktop", "Velmora", "/opt/velmora/velmora"};
// The handler is the entry's id plus ".desktop". The line ends in a bare LF, even when it goes
// into a file with CR LF line ends.
const std::string kLine = "x-scheme-handler/velmora=com.velmora.desktop.desktop\n";

TEST(UrlScheme, EveryMimeappsLayoutEndsWithOneHandlerLine) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::string after;
    };
    // The new line goes straight after the group header, ahead of existing entries, and a header
    // without a line break gets one first. Where the group is missing it is added at the end. Only
    // an active line in [Default Applications] counts as the user's choice, with spaces around the
    // key and value allowed; the same key under [Added Associations] does not. All other text must
    // come through unchanged, including a missing final line break.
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
        // Success is nullopt; any text is an error, and ASSERT then ends the test before the file
        // is compared.
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), c.after);
        // Registering again changes nothing.
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        // The line written by the first run is found by the second, so no duplicate may appear.
        EXPECT_EQ(read(home.mimeapps()), c.after);
        // No temporary file is left next to it.
        for (const auto& f : fs::directory_iterator(home.config()))
            EXPECT_EQ(f.path().filename(), "mimeapps.list") << f.path();
    }
}

// Replacing a file by rename needs write permission on the folder, not on the file, so a read-only
// mimeapps.list would not stop it by itself. The first row therefore expects an explicit refusal,
// the second a failure to write in the folder.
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
            // Read and execute remain, so mimeapps.list can still be opened and read; what fails
            // is creating a new file beside it.
            fs::permissions(home.config(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        auto error = platform::register_url_scheme(kEntry, "velmora");
        // The next line dereferences the error, so the test must stop here if there is none.
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
        EXPECT_EQ(read(home.mimeapps()), before);
        // The program's own entry is in place, and a later start completes the registration.
        EXPECT_TRUE(fs::exists(home.entry()));
        // Both permissions are added back whichever row ran; adding a bit that is already set
        // changes nothing. The second registration must then give the result an ordinary first one
        // would.
        fs::permissions(home.config(), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(home.mimeapps(), fs::perms::owner_write, fs::perm_options::add);
        ASSERT_EQ(platform::register_url_scheme(kEntry, "velmora"), std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), "[Default Applications]\n" + kLine + "text/html=b.desktop\n");
    }
}

// Renaming a new file onto the link's own path would turn the link into a plain file and leave the
// real one stale, so the link and its target are checked separately. The target's owner-only mode
// must also survive, although a newly created file would normally get its mode from the umask.
TEST(UrlScheme, ReplacingKeepsPermissionsAndFollowsALink) {
    XdgHome home;
    const fs::path real = home.config() / "dotfiles" / "mimeapps.list";
    // This also creates the config folder, which the symlink below needs.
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
    // Problems are returned as text in place of the path, so the caller's comparison fails and
    // prints the reason. GLib expects an empty error at each call; one object serves all three
    // because the function returns at the first failure.
    g_autoptr(GKeyFile) keys = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error)) return "load failed";
    g_autofree gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
    if (!exec) return std::string("bad value: ") + error->message;
    std::string value = exec;
    // The field code has to be the last thing in the value. It is cut off before "%%" is undone,
    // so a path that itself ends in " %u", written as " %%u", is not mistaken for it.
    const std::string field = " %u";
    if (value.size() < field.size() || value.compare(value.size() - field.size(), field.size(), field) != 0)
        return "no %u: " + value;
    value.resize(value.size() - field.size());
    // Drops one sign of each pair and steps past the other, so "%%%%" becomes "%%" and not "%".
    for (std::size_t at = 0; (at = value.find("%%", at)) != std::string::npos; ++at) value.erase(at, 1);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(value.c_str(), &argc, &argv, &error)) return std::string("bad quoting: ") + error->message;
    // The whole path must arrive as one argument; a space that lost its quoting would give
    // "argument count 2". The text is copied here because argv is freed on the next line.
    std::string first = argc == 1 ? argv[0] : "argument count " + std::to_string(argc);
    g_strfreev(argv);
    return first;
}

// TryExec is a plain string: only the key file's escapes are undone, with no argument splitting
// and no "%%" step. The result can be compared with the path directly.
std::string try_exec_as_read_back(const std::string& file) {
    g_autoptr(GKeyFile) keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) return "load failed";
    g_autofree gchar* value = g_key_file_get_string(keys, "Desktop Entry", "TryExec", nullptr);
    return value ? value : "no TryExec";
}

TEST(UrlScheme, ExecNamesTheProgramExactlyWhateverItsPath) {
    // Between them the paths hold spaces, percent signs, something that looks like a field code, a
    // backslash, a dollar sign, backquotes, double quotes, a tab, a line break and non-ASCII
    // letters.
    const std::string paths[] = {"/opt/velmora/velmora",       "/home/a b/Velmora App/velmora",
                                 "/tmp/100%/velmora %u",        "/tmp/back\\slash/$HOME/`id`/\"q\"",
                                 "/tmp/tab\there/line\nbreak", "/tmp/ünïcode/velmora"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        XdgHome home;
        ASSERT_EQ(platform::register_url_scheme({"com.velmora.desktop", "Velmora", path}, "velmora"), std::nullopt);
        EXPECT_EQ(exec_as_read_back(home.entry()), path);
        // Desktops skip the entry once that program is gone.
        EXPECT_EQ(try_exec_as_read_back(home.entry()), path);
    }
    // Two layers of escaping apply in turn. Quoting turns \$ into \\\$, one backslash before each
    // of the two characters, and the key file's string rule then doubles all three backslashes to
    // six. The percent sign is doubled once, and the quotes enclose the whole argument.
    EXPECT_EQ(platform::desktop_entry::exec_argument("/a b/100%/\\$x"), "\"/a b/100%%/\\\\\\\\\\\\$x\"");
}

// The file of the entry GLib (as GNOME and most desktops) opens velmora: links with, "" for none.
// Asked in a child process, so nothing GLib keeps about the folders outlives one question.
std::string glib_handler(const fs::path& bin) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    pid_t child = ::fork();
    // The child alone changes PATH, putting bin first so that a program named without a folder is
    // found there. It leaves through _exit, so neither the test runner's clean-up nor its exit
    // handlers run a second time.
    if (child == 0) {
        ::close(out[0]);
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        std::string file;
        if (GAppInfo* app = g_app_info_get_default_for_uri_scheme("velmora")) {
            // Only a desktop-file handler has a file name to report. The name belongs to app, so
            // it is copied before the object is released.
            if (G_IS_DESKTOP_APP_INFO(app))
                if (const char* f = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app))) file = f;
            g_object_unref(app);
        }
        // A short or failed write becomes exit code 1, so a cut-off path is reported as a failure
        // instead of being compared.
        ssize_t written = ::write(out[1], file.data(), file.size());
        ::_exit(written == static_cast<ssize_t>(file.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string file;
    char buffer[512];
    // Reading ends when no write end of the pipe is open, which is why the parent closes its own
    // copy first. An empty answer, meaning no handler, ends the loop on the first read.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) file.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // "child failed" equals no expected path and is not "", so a crashed child cannot pass for "no
    // handler".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? file : "child failed";
}

TEST(UrlScheme, InstalledProgramUsesItsPackagesEntrySoAPurgeLeavesNoHandler) {
    const std::string user_handler = "x-scheme-handler/velmora=com.velmora.desktop.desktop\n";
    const std::string package_handler = "x-scheme-handler/velmora=velmora.desktop\n";
    const std::string chosen_handler = "x-scheme-handler/velmora=mine.desktop\n";
    // The values index opener_file below, so the two must stay in the same order.
    enum Opener { kNone, kPackage, kOwn, kChosen };  // which entry opens the links, as GLib says
    struct Case {
        const char* name;
        bool entry_seen;  // the package's share folder is one desktops read entries from
        std::optional<std::string> mimeapps_before;
        bool own_entry_before;  // written by an earlier start of a copy outside the package
        std::string mimeapps_after;
        bool own_entry_after;
        Opener installed, purged;
    };
    // The second row starts from a registration made by a copy elsewhere: its line is exchanged
    // for the package's and its entry file is deleted. The last row goes the other way, from the
    // package's line to the user's own entry. A line naming any other entry, as in the third row,
    // is left alone before and after the purge.
    const Case cases[] = {
        {"first start of the installed program", true, std::nullopt, false,
         "[Default Applications]\n" + package_handler, false, kPackage, kNone},
        {"installed after a copy elsewhere registered itself", true,
         "[Default Applications]\n" + user_handler, true, "[Default Applications]\n" + package_handler, false,
         kPackage, kNone},
        {"the user's own choice stays", true, "[Default Applications]\n" + chosen_handler, false,
         "[Default Applications]\n" + chosen_handler, false, kChosen, kChosen},
        // A build tree, say: its own entry names it, and desktops skip that entry once it is gone.
        {"a copy desktops do not see as installed takes the links back", false,
         "[Default Applications]\n" + package_handler, false, "[Default Applications]\n" + user_handler, true,
         kOwn, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgHome home;
        // Program and entries sit under one usr folder, as a package installs them. The path is
        // the same in all rows, so the last row differs through XDG_DATA_DIRS, not through where
        // the program is.
        const fs::path bin = home.root() / "usr" / "bin", program = bin / "velmora";
        const fs::path entries = home.root() / "usr" / "share" / "applications";
        write(program, "#!/bin/sh\n");
        // GLib passes over an entry whose program is not an executable file, so without this bit
        // no handler would be found even before the purge.
        fs::permissions(program, fs::perms::owner_all);
        write(entries / "velmora.desktop", read(VELMORA_PACKAGE_DESKTOP_ENTRY));
        // The program named here outlives the purge, so the user's choice still opens links
        // afterwards. In the rows that expect the package's entry this file is present too, but
        // mimeapps.list does not name it.
        write(entries / "mine.desktop",
              "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %u\n"
              "MimeType=x-scheme-handler/velmora;\n");
        // Must follow the XdgHome constructor, which points the variable at usr/share; its
        // destructor restores the value saved before either change.
        if (!c.entry_seen) ::setenv("XDG_DATA_DIRS", (home.root() / "elsewhere").c_str(), 1);
        if (c.mimeapps_before) write(home.mimeapps(), *c.mimeapps_before);
        // A stale entry naming another path, so its absence afterwards shows that the registration
        // removed it.
        if (c.own_entry_before) write(home.entry(), "[Desktop Entry]\nExec=/old/velmora %u\n");
        // Indexed by Opener; the empty string for kNone is what glib_handler returns when nothing
        // opens the links.
        const std::string opener_file[] = {"", (entries / "velmora.desktop").string(), home.entry().string(),
                                           (entries / "mine.desktop").string()};

        ASSERT_EQ(
            platform::register_url_scheme({"com.velmora.desktop", "Velmora", program.string()}, "velmora"),
            std::nullopt);
        EXPECT_EQ(read(home.mimeapps()), c.mimeapps_after);
        EXPECT_EQ(fs::exists(home.entry()), c.own_entry_after);
        EXPECT_EQ(glib_handler(bin), opener_file[c.installed]);

        // apt-get purge: the program and the package's entry go, the user's files stay.
        fs::remove(program);
        // mimeapps.list may still name velmora.desktop after this, but a line whose entry file is
        // gone gives GLib no handler.
        fs::remove(entries / "velmora.desktop");
        EXPECT_EQ(glib_handler(bin), opener_file[c.purged]);
        // Only the last row still has its own entry here. Its TryExec names the program just
        // removed, which is why GLib reports no handler although both the entry and its line in
        // mimeapps.list remain.
        if (fs::exists(home.entry())) {
            EXPECT_EQ(try_exec_as_read_back(home.entry()), program.string());
        }
    }
}

}  // namespace
}  // namespace velmora_desktop
