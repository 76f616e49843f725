// The hotkey and keyboard-settings commands with stand-in `defaults` and `open` scripts on the
// search path (the real tools do not exist on this system; the stand-ins record what they were
// given). No display is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "hotkey/hotkey.h"
#include "hotkey/state.h"
#include "hotkey_log.h"
#include "support/fake_app.h"

namespace velmora_desktop {
namespace {

namespace fs = std::filesystem;
using testing::log_lines;

// Gives each test a fresh temporary folder as its entire search path, so a command finds either
// the script the test wrote there or no tool at all.
class SettingsTools : public ::testing::Test {
protected:
    fs::path dir;
    std::string saved_path;

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmora-tools.XXXXXX";
        dir = mkdtemp(tmpl);
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", dir.c_str(), 1);  // only the stand-ins; they name /bin/sh themselves
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }

    // The script finds its folder in $DIR (it is started by name, so $0 does not tell).
    void tool(const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        // The script sets its own PATH because the inherited one holds only the temporary folder,
        // where cat would not be found. The unnamed stream closes at the end of this statement, so
        // the file is complete before it is run.
        std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\nDIR='" << dir.string() << "'\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // Returns the whole file; one that does not exist reads as an empty string.
    std::string read(const std::string& name) {
        std::stringstream s;
        s << std::ifstream(dir / name).rdbuf();
        return s.str();
    }
    // Waits up to 5 s for a line written into the named pipe `name`.
    std::string read_pipe(const std::string& name) {
        // Without O_NONBLOCK this open would block until a writer appears, and the deadline below
        // would never be checked.
        int fd = open((dir / name).c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        char buffer[512];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fd >= 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline again. On a timeout
            // the text gathered so far is returned, so the caller's comparison fails instead of
            // the test hanging.
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (fd >= 0) close(fd);
        return text;
    }
    // A stand-in `defaults` that keeps the value in a file, like the real preference store.
    void preference_store() {
        // Each call adds one line to "calls" with a bar after every argument, which makes the
        // argument boundaries visible. In "write DOMAIN KEY -int VALUE" the value is the fifth
        // argument, hence $5. A read before any write exits with 1.
        tool("defaults", "printf '%s|' \"$@\" >> \"$DIR/calls\"; echo >> \"$DIR/calls\"\n"
                         "store=\"$DIR/value\"\n"
                         "case \"$1\" in\n"
                         "  read) [ -f \"$store\" ] || { echo 'The domain/default pair does not exist' >&2; exit 1; }; cat \"$store\" ;;\n"
                         "  write) echo \"$5\" > \"$store\" ;;\n"
                         "esac");
    }
};

TEST_F(SettingsTools, FnUsageReadsTheToolOutput) {
    // Surrounding blanks are accepted, but anything that is not a clean int gives -1: text, a
    // number too large for 32 bits, a byte that is not UTF-8, and even a good "2" when the tool
    // exits with 1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"echo 2", 2},
        {"printf ' 0 \\n'", 0},
        {"echo garbage", -1},
        {"echo 2; exit 1", -1},
        {"echo 99999999999", -1},
        {"printf '\\377'", -1},
    };
    for (const auto& [body, expected] : cases) {
        tool("defaults", body);
        auto outcome = commands::get_fn_usage_type();
        // An unusable answer is still a successful outcome; -1 in the value is the only sign of
        // it.
        ASSERT_TRUE(outcome.ok) << body;
        EXPECT_EQ(outcome.value, expected) << body;
    }
}

TEST_F(SettingsTools, FnUsageWithoutTheToolIsUnknown) {
    auto outcome = commands::get_fn_usage_type();
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, -1);

    // Reading hides the missing tool behind -1, whereas writing reports it, with the system's text
    // for ENOENT.
    auto write = commands::set_fn_usage_type(0);
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.error, "No such file or directory");
}

TEST_F(SettingsTools, FnUsageRoundTripWithArgumentVectors) {
    preference_store();
    EXPECT_EQ(commands::get_fn_usage_type().value, -1);  // never written: unknown, not 0

    log_lines().clear();
    ASSERT_TRUE(commands::set_fn_usage_type(0).ok);
    EXPECT_TRUE(log_lines().has_line("info Set AppleFnUsageType to 0"));
    EXPECT_EQ(commands::get_fn_usage_type().value, 0);

    // A negative number shows that the value is passed through without a range check, and that
    // "-7" arrives as a plain argument after -int.
    ASSERT_TRUE(commands::set_fn_usage_type(-7).ok);
    EXPECT_EQ(commands::get_fn_usage_type().value, -7);
    EXPECT_EQ(read("calls"),
              "read|com.apple.HIToolbox|AppleFnUsageType|\n"
              "write|com.apple.HIToolbox|AppleFnUsageType|-int|0|\n"
              "read|com.apple.HIToolbox|AppleFnUsageType|\n"
              "write|com.apple.HIToolbox|AppleFnUsageType|-int|-7|\n"
              "read|com.apple.HIToolbox|AppleFnUsageType|\n");
}

TEST_F(SettingsTools, FnUsageWriteFailureGivesTheToolsErrorOutput) {
    tool("defaults", "echo 'noise on stdout'; printf 'Could not write domain \\377\\n' >&2; exit 4");
    auto outcome = commands::set_fn_usage_type(2);
    EXPECT_FALSE(outcome.ok);
    // Only standard error ends up in the message. Its invalid byte 0xFF becomes U+FFFD (EF BF BD
    // in UTF-8), and the trailing newline is kept.
    EXPECT_EQ(outcome.error, "Could not write domain \xEF\xBF\xBD\n");
}

TEST_F(SettingsTools, KeyboardSettingsAreOpenedWithoutWaiting) {
    fs::path fifo = dir / "opened";
    // The pipe must exist before the script runs, or the redirection would create an ordinary
    // file. Opening it for writing blocks the script until read_pipe opens the other end, so a
    // command that waited for the script to finish would never return here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tool("open", "printf '%s|\\n' \"$@\" > \"$DIR/opened\"");
    ASSERT_TRUE(commands::open_keyboard_settings().ok);
    EXPECT_EQ(read_pipe("opened"), "x-apple.systempreferences:com.apple.Keyboard-Settings.extension|\n");
}

TEST_F(SettingsTools, KeyboardSettingsWithoutTheToolFail) {
    // Nobody waits for the tool to finish, yet failing to start it must still come back as an
    // error.
    auto outcome = commands::open_keyboard_settings();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "No such file or directory");
}

TEST(HotkeyCommands, CaptureStopWithoutStartOnlyLogs) {
    log_lines().clear();
    auto outcome = commands::stop_shortcut_capture();
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.value.is_null());
    EXPECT_FALSE(hotkey::capture_mode.load());
    // Compares the complete log, so an extra warning about the missing start would fail the test.
    EXPECT_EQ(log_lines().lines(), std::vector<std::string>{"info Capture mode disabled"});
}

TEST(HotkeyCommands, StartWhileInstalledOnlyReplacesTheShortcut) {
    testing::FakeApp app;
    hotkey::initialized = true;  // as if the tap were running
    log_lines().clear();
    ASSERT_TRUE(commands::start_hotkey(app.handle, "fn").ok);
    ASSERT_TRUE(commands::start_hotkey(app.handle, "fn").ok);
    ASSERT_TRUE(commands::update_hotkey("Control+K").ok);
    ASSERT_TRUE(commands::stop_hotkey().ok);
    // The exact list also proves that neither start tried to install the tap again or logged a
    // warning, and that setting the same shortcut twice is logged twice.
    EXPECT_EQ(log_lines().lines(), (std::vector<std::string>{"info Hotkey set to: fn", "info Hotkey set to: fn",
                                                              "info Hotkey set to: Control+K", "info Hotkey disabled"}));
    EXPECT_TRUE(hotkey::shortcut_cell().value.empty());
    // The flag is global to the process; left set, it would make later tests skip the
    // installation.
    hotkey::initialized = false;
}

// Without a display the tap cannot be created: the command still succeeds, the failure is logged
// and a later start tries again.
TEST(HotkeyCommands, StartWithoutADisplayLogsAndAllowsARetry) {
    // Copied into a string because the pointer from getenv may not survive unsetenv.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    testing::FakeApp app;
    log_lines().clear();
    ASSERT_TRUE(commands::start_shortcut_capture(app.handle).ok);
    EXPECT_TRUE(hotkey::capture_mode.load());
    // The command has already returned success, so the failure is waited for rather than expected
    // at once.
    ASSERT_TRUE(log_lines().wait_for_line("error Failed to create CGEventTap — check Accessibility permissions"));
    EXPECT_TRUE(log_lines().has_line("info Capture mode enabled"));
    EXPECT_FALSE(log_lines().has_line("info Persistent hotkey tap initialized"));
    commands::stop_shortcut_capture();

    // The next start installs again.
    log_lines().clear();
    // By the time the error is logged the flag must be false again, otherwise the next start would
    // take the tap for installed and never retry.
    ASSERT_FALSE(hotkey::initialized.load());
    ASSERT_TRUE(commands::start_hotkey(app.handle, "fn").ok);
    ASSERT_TRUE(log_lines().wait_for_line("error Failed to create CGEventTap — check Accessibility permissions"));
    EXPECT_FALSE(log_lines().has_line("warning Hotkey tap already initialized"));
    // Checked while DISPLAY is still unset, which is why the variable is restored only afterwards.
    EXPECT_FALSE(commands::check_accessibility_permission().value.get<bool>());
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::lock_guard lock(hotkey::app_cell().mutex);
    // The global cell would otherwise keep a handle to the local FakeApp after this test ends.
    hotkey::app_cell().handle.reset();
}

TEST(HotkeyCommands, InitTwiceLogsAndKeepsTheFirstHandle) {
    testing::FakeApp first, second;
    hotkey::initialized = true;
    {
        // The block releases the mutex before init runs, so init is free to lock the cell itself.
        std::lock_guard lock(hotkey::app_cell().mutex);
        hotkey::app_cell().handle = first.handle;
    }
    log_lines().clear();
    hotkey::init(second.handle);
    EXPECT_EQ(log_lines().lines(), std::vector<std::string>{"warning Hotkey tap already initialized"});
    {
        std::lock_guard lock(hotkey::app_cell().mutex);
        // Sends an event through whichever handle is stored; the app that receives it shows that
        // the second init did not replace the first handle.
        emit_event(*hotkey::app_cell().handle, "hotkey:pressed", nullptr);
        hotkey::app_cell().handle.reset();
    }
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_TRUE(second.events.empty());
    hotkey::initialized = false;
}

}  // namespace
}  // namespace velmora_desktop
