// The tap's decisions on plain event records, without any key source: which events pass, which
// are swallowed, and which events reach the pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkey/hotkey.h"
#include "hotkey/state.h"
#include "hotkey_log.h"
#include "support/fake_app.h"

namespace velmora_desktop::hotkey {
namespace {

using namespace platform;
using testing::FakeApp;

// A clock the tests step by hand, starting at the real time so app_start stays behind it.
std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point read_fake_clock() { return fake_now; }

constexpr std::uint64_t kShift = kCGEventFlagMaskShift, kCtrl = kCGEventFlagMaskControl,
                        kOpt = kCGEventFlagMaskAlternate, kCmd = kCGEventFlagMaskCommand,
                        kFn = kCGEventFlagMaskSecondaryFn;
constexpr std::int64_t kSpace = 49, kK = 40, kA = 0;

struct Step {
    KeyEvent event;
    int after_ms;                     // time passed before the event
    KeyVerdict verdict;
    std::vector<std::string> emitted;  // events sent for this step, in order
};

KeyEvent down(std::int64_t code, std::uint64_t flags = 0) { return {kCGEventKeyDown, code, flags}; }
KeyEvent up(std::int64_t code, std::uint64_t flags = 0) { return {kCGEventKeyUp, code, flags}; }
KeyEvent fn(bool pressed, std::uint64_t flags = 0) {
    return {kCGEventFlagsChanged, kVK_Function, flags | (pressed ? kFn : 0)};
}

constexpr auto Pass = KeyVerdict::Pass;
constexpr auto Swallow = KeyVerdict::Swallow;
const std::vector<std::string> none;
const std::vector<std::string> pressed{"hotkey:pressed"};
const std::vector<std::string> released{"hotkey:released"};
const std::vector<std::string> captured{"shortcut-capture:fn"};

struct Case {
    const char* name;
    std::string shortcut;
    bool capture;
    std::vector<Step> steps;
};

class Tap : public ::testing::Test {
protected:
    FakeApp app;

    void SetUp() override {
        fake_now = std::chrono::steady_clock::now();
        set_clock(&read_fake_clock);
        {
            std::lock_guard lock(app_cell().mutex);
            app_cell().handle = app.handle;
        }
        capture_mode = false;
        set_shortcut("");
    }
    void TearDown() override {
        std::lock_guard lock(app_cell().mutex);
        app_cell().handle.reset();
        capture_mode = false;
    }

    std::vector<std::string> take_events() {
        std::lock_guard lock(app.mutex);
        std::vector<std::string> names;
        for (const auto& e : app.events) {
            names.push_back(e.name);
            EXPECT_EQ(e.payload, "null") << e.name;
        }
        app.events.clear();
        return names;
    }

    void run(const Case& c) {
        set_shortcut(c.shortcut);
        capture_mode = c.capture;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            fake_now += std::chrono::milliseconds(step.after_ms);
            EXPECT_EQ(tap_callback(&step.event), step.verdict) << c.name << ", step " << i;
            EXPECT_EQ(take_events(), step.emitted) << c.name << ", step " << i;
        }
    }
};

TEST_F(Tap, DecisionTable) {
    const std::vector<Case> cases = {
        {"no shortcut: everything passes", "", false,
         {{down(kSpace, kCtrl | kShift), 0, Pass, none}, {fn(true), 0, Pass, none}, {fn(false), 500, Pass, none}}},
        {"fn held for a second", "fn", false,
         {{fn(true), 0, Swallow, pressed}, {fn(false), 1000, Swallow, released}}},
        {"fn released exactly 150 ms after the press", "fn", false,
         {{fn(true), 0, Swallow, pressed}, {fn(false), 150, Swallow, released}}},
        {"fn tapped under 150 ms stays held; the next press passes, its release ends it", "fn", false,
         {{fn(true), 0, Swallow, pressed},
          {fn(false), 100, Swallow, none},
          {fn(true), 20, Pass, none},
          {fn(false), 40, Swallow, released},
          {fn(false), 500, Pass, none}}},
        {"fn: a release without a press and other keys pass", "fn", false,
         {{fn(false), 0, Pass, none},
          {down(kSpace), 0, Pass, none},
          {{kCGEventFlagsChanged, 56, kShift}, 0, Pass, none},
          {{kCGEventKeyDown, kVK_Function, kFn}, 0, Pass, none}}},
        {"Control+Shift+Space matches CommandOrControl+Shift+Space", "CommandOrControl+Shift+Space", false,
         {{down(kSpace, kCtrl | kShift), 0, Swallow, pressed}, {up(kSpace, kCtrl | kShift), 300, Swallow, released}}},
        {"Command+Shift+Space matches too", "CommandOrControl+Shift+Space", false,
         {{down(kSpace, kCmd | kShift), 0, Swallow, pressed}, {up(kSpace, kCmd | kShift), 300, Swallow, released}}},
        {"an extra Option does not prevent the match", "CommandOrControl+Shift+Space", false,
         {{down(kSpace, kCmd | kOpt | kShift), 0, Swallow, pressed},
          {up(kSpace, kCmd | kOpt | kShift), 0, Swallow, released}}},
        {"Shift+Space alone is not CommandOrControl+Shift+Space", "CommandOrControl+Shift+Space", false,
         {{down(kSpace, kShift), 0, Pass, none}, {up(kSpace, kShift), 0, Pass, none}}},
        {"Control+K matches Command+K", "Command+K", false,
         {{down(kK, kCtrl), 0, Swallow, pressed}, {up(kK, kCtrl), 0, Swallow, released}, {down(kK), 0, Pass, none}}},
        {"Option+Space matches Alt+Space, Space alone does not", "Alt+Space", false,
         {{down(kSpace), 0, Pass, none}, {down(kSpace, kOpt), 0, Swallow, pressed}, {up(kSpace, kOpt), 0, Swallow, released}}},
        {"a lower-case key part never matches", "Shift+a", false,
         {{down(kA, kShift), 0, Pass, none}, {up(kA, kShift), 0, Pass, none}}},
        {"unknown and empty key parts never match", "Shift+F13", false,
         {{down(105, kShift), 0, Pass, none}}},
        {"a trailing plus names no key", "Control+", false, {{down(kSpace, kCtrl), 0, Pass, none}}},
        {"modifier changes never match a combination", "Control+Space", false,
         {{{kCGEventFlagsChanged, kSpace, kCtrl}, 0, Pass, none}}},
        {"repeats of the held key pass; only the first key-down is swallowed", "Control+Space", false,
         {{down(kSpace, kCtrl), 0, Swallow, pressed},
          {down(kSpace, kCtrl), 500, Pass, none},
          {down(kSpace, kCtrl), 30, Pass, none},
          {up(kSpace, kCtrl), 30, Swallow, released},
          {up(kSpace, kCtrl), 0, Pass, none}}},
        {"releasing the modifier first: no release until a later matching key-up", "Shift+Space", false,
         {{down(kSpace, kShift), 0, Swallow, pressed},
          {up(kSpace), 100, Pass, none},
          {down(kSpace, kShift), 100, Pass, none},
          {up(kSpace, kShift), 100, Swallow, released}}},
        {"capture mode reports Fn presses and ignores the shortcut", "Control+Space", true,
         {{fn(true), 0, Swallow, captured},
          {down(kSpace, kCtrl), 0, Pass, none},
          {fn(false), 50, Swallow, none},
          {up(kSpace, kCtrl), 0, Pass, none}}},
        {"capture mode with the fn shortcut sends no hotkey event", "fn", true,
         {{fn(true), 0, Swallow, captured}, {fn(false), 1000, Swallow, none}, {down(kSpace), 0, Pass, none}}},
    };
    for (const Case& c : cases) run(c);
}

TEST_F(Tap, CaptureModeLeavesTheFnMachineUntouched) {
    set_shortcut("fn");
    capture_mode = true;
    auto press = fn(true);
    tap_callback(&press);
    EXPECT_FALSE(fn_held.load());
    capture_mode = false;
    EXPECT_EQ(tap_callback(&press), Swallow);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"shortcut-capture:fn", "hotkey:pressed"}));
}

TEST_F(Tap, SetShortcutForgetsAPressInProgress) {
    set_shortcut("fn");
    auto press = fn(true), release = fn(false);
    EXPECT_EQ(tap_callback(&press), Swallow);
    set_shortcut("fn");
    fake_now += std::chrono::seconds(1);
    EXPECT_EQ(tap_callback(&release), Pass);

    set_shortcut("Control+Space");
    auto key_down = down(kSpace, kCtrl), key_up = up(kSpace, kCtrl);
    EXPECT_EQ(tap_callback(&key_down), Swallow);
    set_shortcut("");  // what stop_hotkey does
    set_shortcut("Control+Space");
    EXPECT_EQ(tap_callback(&key_up), Pass);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"hotkey:pressed", "hotkey:pressed"}));
}

TEST_F(Tap, NoEventNoHandleAndADisabledTap) {
    set_shortcut("Control+Space");
    EXPECT_EQ(tap_callback(nullptr), Swallow);  // "no event" is handed on as no event

    testing::log_lines().clear();
    KeyEvent disabled{kCGEventTapDisabledByTimeout, 0, 0};
    EXPECT_EQ(tap_callback(&disabled), Pass);
    EXPECT_TRUE(testing::log_lines().has_line("warning CGEventTap was disabled by macOS"));

    {
        std::lock_guard lock(app_cell().mutex);
        app_cell().handle.reset();
    }
    auto key_down = down(kSpace, kCtrl);
    EXPECT_EQ(tap_callback(&key_down), Pass);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(Tap, SetShortcutLogs) {
    testing::log_lines().clear();
    set_shortcut("CommandOrControl+Shift+Space");
    set_shortcut("");
    EXPECT_EQ(testing::log_lines().lines(),
              (std::vector<std::string>{"info Hotkey set to: CommandOrControl+Shift+Space", "info Hotkey disabled"}));
}

}  // namespace
}  // namespace velmora_desktop::hotkey
