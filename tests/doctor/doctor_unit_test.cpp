// The self-check's pure parts: the command line, the transport rule, the session kind and the
// report's lines and exit status.
#include <gtest/gtest.h>

#include "doctor/options.h"
#include "doctor/origin.h"
#include "doctor/report.h"
#include "doctor/session.h"

using namespace velmora_desktop::doctor;

namespace {

// The defaults handed to parse_options and help_text. Table rows that don't override a value
// expect it back unchanged, even when parsing ends in Usage, Version or Help.
const char* kShortcut = "CommandOrControl+Shift+Space";
const char* kService = "http://127.0.0.1:8787";

// One command line, without the program name, and every Options field it should produce. An empty
// error means the line was accepted.
struct OptionCase {
    std::vector<std::string> args;
    Mode mode;
    std::string shortcut;
    std::string service;
    std::string error;
};

TEST(DoctorOptions, ParsesTheCommandLine) {
    // A rejected line still reports the values read before the rejection: --shortcut Alt+F9
    // without --doctor gives Usage, yet shortcut is Alt+F9. Version and Help win over --doctor,
    // whether they come after it (--doctor --version) or before it (-h --doctor).
    const OptionCase cases[] = {
        {{}, Mode::Start, kShortcut, kService, ""},
        // Deep links and Qt's own options go on to the app unchanged.
        {{"velmora://auth?token=x"}, Mode::Start, kShortcut, kService, ""},
        {{"-platform", "xcb"}, Mode::Start, kShortcut, kService, ""},
        {{"--doctor"}, Mode::Doctor, kShortcut, kService, ""},
        {{"--doctor", "--shortcut", "Alt+F9"}, Mode::Doctor, "Alt+F9", kService, ""},
        {{"--shortcut=Ctrl+Space", "--doctor", "--service=https://api.example.com"}, Mode::Doctor, "Ctrl+Space",
         "https://api.example.com", ""},
        {{"--doctor", "--shortcut"}, Mode::Usage, kShortcut, kService, "--shortcut needs a value"},
        {{"--doctor", "--verbose"}, Mode::Usage, kShortcut, kService, "unknown argument \"--verbose\""},
        {{"--shortcut", "Alt+F9"}, Mode::Usage, "Alt+F9", kService, "--shortcut goes with --doctor"},
        {{"--version"}, Mode::Version, kShortcut, kService, ""},
        {{"--doctor", "--version"}, Mode::Version, kShortcut, kService, ""},
        {{"--help"}, Mode::Help, kShortcut, kService, ""},
        {{"-h", "--doctor"}, Mode::Help, kShortcut, kService, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Names the failing row by its arguments, since all rows share the same four expectations.
        SCOPED_TRACE(joined);
        const Options o = parse_options(c.args, kShortcut, kService);
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.shortcut, c.shortcut);
        EXPECT_EQ(o.service, c.service);
        EXPECT_EQ(o.error, c.error);
    }
}

TEST(DoctorOptions, HelpNamesEveryOptionAndTheDefaults) {
    const std::string help = help_text(kShortcut, kService);
    // Searches for substrings, so the help can be reworded freely as long as each option and both
    // default values passed in still appear.
    for (const char* word : {"--doctor", "--shortcut", "--service", "--version", "--help", kShortcut, kService})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(DoctorOrigin, AppliesTheTransportRule) {
    struct Case {
        std::string origin;
        bool release;
        bool allowed;
    } cases[] = {
        {"https://api.example.com", false, true},
        {"https://api.example.com", true, true},
        {"http://127.0.0.1:8787", false, true},
        {"http://localhost:8787", false, true},
        {"http://[::1]:8787", false, true},
        {"http://127.0.0.1:8787", true, false},    // release: https only
        {"http://api.example.com", false, false},  // plain http leaves the computer
        {"http://127.0.0.1.example.com", false, false},
        {"ftp://127.0.0.1", false, false},
        {"https://api.example.com/api/v1", false, false},  // a path, not an origin
        {"https://user@api.example.com", false, false},    // a user part hides the real host
        {"http://127.0.0.1:99999", false, false},          // no such port
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin + (c.release ? " (release)" : ""));
        // The function returns an optional that holds a value when the origin is refused, hence
        // the negation. The content of the refusal is not compared.
        EXPECT_EQ(!origin_rule_violation(c.origin, c.release).has_value(), c.allowed);
    }
}

TEST(DoctorSession, ClassifiesFromTheEnvironment) {
    // A non-empty display means X11 or XWayland, and a Wayland display beside it decides for
    // XWayland. With no X display, the type "wayland" is enough for WaylandOnly even if the
    // Wayland display is empty, while "tty" gives None.
    struct Case {
        std::string display, wayland, type;
        SessionKind kind;
    } cases[] = {
        {":0", "", "x11", SessionKind::X11},
        {":0", "", "", SessionKind::X11},
        {":0", "wayland-0", "wayland", SessionKind::XWayland},
        {"", "wayland-0", "wayland", SessionKind::WaylandOnly},
        {"", "", "wayland", SessionKind::WaylandOnly},
        {"", "", "tty", SessionKind::None},
        {"", "", "", SessionKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display + " WAYLAND_DISPLAY=" + c.wayland + " XDG_SESSION_TYPE=" + c.type);
        EXPECT_EQ(classify_session(c.display, c.wayland, c.type).kind, c.kind);
    }
}

TEST(DoctorReport, WritesOneLinePerCheckWithAdviceForFailures) {
    // The status is padded to 9 columns and the name to 14, so details line up: "ok" gets seven
    // spaces and "service" gets seven, while "secret store" gets two. Advice follows the detail
    // after " - ".
    EXPECT_EQ(format_line(ok("service", "answered in 3 ms")), "ok       service       answered in 3 ms");
    EXPECT_EQ(format_line(failure("secret store", "the Login keyring is locked", "Unlock it.")),
              "failure  secret store  the Login keyring is locked - Unlock it.");
    EXPECT_EQ(format_line(warning("microphone", "only silence", "Unmute it.")),
              "warning  microphone    only silence - Unmute it.");
    // The formatted line carries no line break of its own, with or without advice.
    for (const auto& c : {ok("a", "b"), failure("a", "b", "c")})
        EXPECT_EQ(format_line(c).find('\n'), std::string::npos);
}

TEST(DoctorReport, ExitStatusIsZeroOnlyWithoutFailures) {
    // Warnings leave the status at 0 and one failure makes it 1. The summary uses the singular for
    // exactly one, so "1 warning" but "0 warnings", and prints the seconds with two decimals.
    struct Case {
        std::vector<Check> checks;
        int status;
        std::string summary;
    } cases[] = {
        {{ok("a", ""), ok("b", "")}, 0, "2 checks: 2 ok, 0 warnings, 0 failures (0.25 s)"},
        {{ok("a", ""), warning("b", "")}, 0, "2 checks: 1 ok, 1 warning, 0 failures (0.25 s)"},
        {{failure("a", "", "x"), warning("b", ""), ok("c", "")}, 1, "3 checks: 1 ok, 1 warning, 1 failure (0.25 s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_status(c.checks), c.status);
        EXPECT_EQ(summary_line(c.checks, 0.25), c.summary);
    }
}

}  // namespace
