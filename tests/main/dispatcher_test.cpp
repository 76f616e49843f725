#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/catalogue.h"
#include "base/command_dispatcher.h"
#include "support/fake_app.h"

namespace velmora_desktop {
namespace {

struct Answer {
    bool handled = false;
    bool ok = false;
    std::string json;
};

struct Harness {
    testing::FakeApp fake;
    AppState state{"http://127.0.0.1:1/api/v1"};

    Answer call(const Catalogue& commands, const std::string& name, const std::string& args) {
        std::promise<Answer> done;
        Answer a;
        a.handled = dispatch(commands, CallContext{fake.handle, state, "main"}, name, args,
                             [&](bool ok, std::string json) {
                                 done.set_value({true, ok, std::move(json)});
                             });
        if (!a.handled) return a;
        auto future = done.get_future();
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return {true, false, "timeout"};
        return future.get();
    }
    Answer call(const std::string& name, const std::string& args) { return call(catalogue(), name, args); }
};

TEST(Catalogue, HoldsExactlyTheApplicationsCommands) {
    const char* names[] = {"get_platform",
                           "restart_app",
                           "set_api_url",
                           "set_auth_token",
                           "get_auth_token",
                           "store_token",
                           "get_stored_token",
                           "delete_stored_token",
                           "show_main_window",
                           "start_recording",
                           "stop_recording",
                           "is_recording",
                           "transcribe_stream",
                           "transcribe",
                           "set_enhancement_level",
                           "type_text",
                           "start_hotkey",
                           "stop_hotkey",
                           "update_hotkey",
                           "start_shortcut_capture",
                           "stop_shortcut_capture",
                           "get_fn_usage_type",
                           "set_fn_usage_type",
                           "open_keyboard_settings",
                           "open_accessibility_settings",
                           "get_shortcut_mode",
                           "check_accessibility_permission",
                           "show_overlay",
                           "resize_overlay",
                           "reposition_overlay",
                           "set_overlay_clickthrough",
                           "open_overlay_url",
                           "get_indicator_theme",
                           "set_indicator_theme",
                           "keep_recording",
                           "list_kept",
                           "retry_kept",
                           "mark_kept",
                           "discard_kept",
                           "discard_all_kept",
                           "set_tray_retry"};
    std::set<std::string> expected(std::begin(names), std::end(names));
    std::set<std::string> actual;
    for (const auto& [name, entry] : catalogue()) actual.insert(name);
    EXPECT_EQ(actual, expected);
    std::set<std::string> async;
    for (const auto& [name, entry] : catalogue())
        if (entry.kind == Kind::Async) async.insert(name);
    EXPECT_EQ(async, (std::set<std::string>{"transcribe_stream", "transcribe", "type_text", "keep_recording",
                                            "list_kept", "retry_kept", "mark_kept", "discard_kept",
                                            "discard_all_kept"}));
}

// One name is one command: a second entry under a name already taken stops the catalogue from
// being made, wherever the second one comes from (the shell's services are handed in beside the
// application's commands), instead of one of the two silently never being reached.
TEST(Catalogue, RefusesACommandNameGivenTwice) {
    auto entry = [](const char* name) {
        return CommandSpec{name, Kind::Sync, [](CallContext&, const Json&) -> std::function<Outcome()> {
                               return [] { return Outcome::none(); };
                           }};
    };
    struct Case {
        std::vector<CommandSpec> services;
        const char* twice;  // nullptr: accepted
    };
    const Case cases[] = {
        {{}, nullptr},
        {{entry("plugin:app|version"), entry("plugin:app|name")}, nullptr},
        {{entry("get_platform")}, "get_platform"},
        {{entry("plugin:app|version"), entry("plugin:app|version")}, "plugin:app|version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twice ? c.twice : "no duplicate");
        if (!c.twice) {
            EXPECT_EQ(catalogue(c.services).size(), catalogue().size() + c.services.size());
            continue;
        }
        try {
            catalogue(c.services);
            ADD_FAILURE() << "a duplicate name was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "command " + std::string(c.twice) + " is registered twice");
        }
    }
}

// A command that needs a permission runs only for a caller that holds it; the refusal comes
// before its arguments are read, and names the permission. Names no command has get the
// not-found text, or for a service name the permission it would need.
TEST(Dispatcher, PermissionsGateTheCommandsThatNeedOne) {
    Harness h;
    int runs = 0;
    CommandSpec guarded{"plugin:clipboard|write_text", Kind::Sync,
                        [&runs](CallContext&, const Json& a) -> std::function<Outcome()> {
                            return [&runs, text = args::string(a, "text")] {
                                ++runs;
                                return Outcome::of(text);
                            };
                        },
                        nullptr, "clipboard:allow-write-text"};
    Catalogue commands = make_catalogue({guarded});
    const std::vector<std::string> granted{"event:default", "clipboard:allow-write-text"};
    const std::vector<std::string> other{"event:default"};
    const std::string refusal =
        "\"plugin:clipboard|write_text not allowed. Permissions associated with this command: "
        "clipboard:allow-write-text\"";
    struct Case {
        const std::vector<std::string>* permissions;
        const char* args;
        bool ok;
        std::string reply;
    };
    const Case cases[] = {
        {nullptr, R"({"text":"a"})", false, refusal},
        {&other, R"({"text":"a"})", false, refusal},
        {&other, "not json", false, refusal},
        {&granted, R"({"text":"a"})", true, "\"a\""},
        {&granted, "{}", false,
         "\"invalid args `text` for command `plugin:clipboard|write_text`: missing required key\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Answer a;
        const bool handled =
            dispatch(commands, CallContext{h.fake.handle, h.state, "main", nullptr, c.permissions},
                     "plugin:clipboard|write_text", c.args, [&](bool ok, std::string json) {
                         a = {true, ok, json};
                     });
        EXPECT_TRUE(handled);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.json, c.reply);
    }
    EXPECT_EQ(runs, 1);

    EXPECT_EQ(unknown_command_error("Echo"), "command Echo not found");
    EXPECT_EQ(
        unknown_command_error("plugin:fs|read_file"),
        "plugin:fs|read_file not allowed. Permissions associated with this command: fs:allow-read-file");
}

// Calls whose outcome is decided by the dispatcher alone (or by a command without side effects).
TEST(Dispatcher, AcceptsAndRejectsCallsByNameAndArguments) {
    struct Case {
        const char* name;
        const char* args;
        bool handled;
        bool ok;
        const char* reply;  // exact reply JSON, or a fragment of the error text
    };
    const Case cases[] = {
        {"get_platform", "{}", true, true, "\"linux\""},
        {"get_platform", "", true, true, "\"linux\""},
        {"get_platform", "null", true, true, "\"linux\""},
        {"get_Platform", "{}", false, false, ""},
        {"get_platfor", "{}", false, false, ""},
        {"GET_PLATFORM", "{}", false, false, ""},
        {"get_platform", "not json", true, false, "invalid args for command `get_platform`"},
        {"get_platform", "[1,2]", true, false, "expected an object"},
        {"set_api_url", "{}", true, false, "invalid args `url` for command `set_api_url`: missing"},
        {"set_api_url", "{\"url\":null}", true, false,
         "invalid args `url` for command `set_api_url`: missing"},
        {"set_api_url", "{\"url\":5}", true, false,
         "invalid args `url` for command `set_api_url`: expected a string"},
        {"set_api_url", "{\"url\":\"https://example.test/api/v1\",\"extra\":1}", true, true, "null"},
        {"set_api_url", "{\"url\":\"\"}", true, false,
         "service address refused: not a valid http or https address"},
        {"set_auth_token", "{}", true, true, "null"},
        {"set_auth_token", "{\"token\":null}", true, true, "null"},
        {"set_auth_token", "{\"token\":[1]}", true, false, "invalid args `token`"},
        {"store_token", "{}", true, false, "invalid args `token` for command `store_token`"},
        {"set_fn_usage_type", "{\"value\":2.5}", true, false, "invalid args `value`"},
        {"set_fn_usage_type", "{\"value\":4294967296}", true, false, "32-bit integer"},
        {"set_fn_usage_type", "{\"value\":\"2\"}", true, false, "invalid args `value`"},
        {"resize_overlay", "{\"width\":146,\"height\":30.5}", true, true, "null"},
        {"resize_overlay", "{\"width\":146}", true, false,
         "invalid args `height` for command `resize_overlay`"},
        {"set_overlay_clickthrough", "{\"enabled\":1}", true, false, "expected a boolean"},
        {"transcribe_stream", "{\"audioData\":[1,2,3]}", true, false,
         "invalid args `typeDirect` for command `transcribe_stream`"},
        {"transcribe_stream", "{\"audioData\":[1,256],\"typeDirect\":true}", true, false,
         "invalid args `audioData`"},
        {"transcribe_stream", "{\"audioData\":\"AQID\",\"typeDirect\":true}", true, false,
         "invalid args `audioData`"},
        {"transcribe", "{\"audioData\":[1,2],\"language\":7}", true, false, "invalid args `language`"},
        {"type_text", "{\"text\":false}", true, false, "invalid args `text` for command `type_text`"},
    };
    for (const auto& c : cases) {
        Harness h;
        Answer a = h.call(c.name, c.args);
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        EXPECT_EQ(a.handled, c.handled);
        if (!c.handled) continue;
        EXPECT_EQ(a.ok, c.ok) << a.json;
        if (c.ok)
            EXPECT_EQ(a.json, c.reply);
        else
            EXPECT_NE(a.json.find(c.reply), std::string::npos) << a.json;
    }
}

TEST(Dispatcher, CredentialsAndThemeLiveInTheState) {
    Harness h;
    EXPECT_EQ(h.call("get_auth_token", "{}").json, "null");
    EXPECT_TRUE(h.call("set_auth_token", R"({"token":"tok-1"})").ok);
    EXPECT_EQ(h.call("get_auth_token", "{}").json, "\"tok-1\"");
    EXPECT_TRUE(h.call("set_auth_token", "{}").ok);  // key left out clears it too
    EXPECT_EQ(h.call("get_auth_token", "{}").json, "null");

    EXPECT_TRUE(h.call("set_api_url", R"({"url":"https://example.test/"})").ok);
    EXPECT_EQ(h.state.transcribe.api_url.get(), "https://example.test/");

    // The level the next recording's live upload asks for.
    EXPECT_TRUE(h.call("set_enhancement_level", R"({"enhancementLevel":"HEAVY"})").ok);
    EXPECT_EQ(h.state.transcribe.last_asked.get().second, std::optional<std::string>("HEAVY"));

    EXPECT_EQ(h.call("get_indicator_theme", "{}").json, "\"system\"");
    EXPECT_TRUE(h.call("set_indicator_theme", R"({"theme":"not-a-theme"})").ok);
    EXPECT_EQ(h.call("get_indicator_theme", "{}").json, "\"not-a-theme\"");
    auto themes = h.fake.events_named("overlay:theme");
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].payload, "\"not-a-theme\"");
}

TEST(Dispatcher, AsyncCommandsAnswerFromAnotherThreadAndBytesRoundTrip) {
    Harness h;
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    Catalogue commands = make_catalogue({
        {"echo_bytes", Kind::Async,
         [&](CallContext&, const Json& a) -> std::function<Outcome()> {
             Bytes data = args::bytes(a, "data");
             return [&ran_on, data] {
                 ran_on = std::this_thread::get_id();
                 return Outcome::of(wire::bytes(data));
             };
         }},
        {"fails", Kind::Sync,
         [](CallContext&, const Json&) -> std::function<Outcome()> {
             return [] { return Outcome::fail("Already recording"); };
         }},
    });
    Answer a = h.call(commands, "echo_bytes", R"({"data":[0,1,127,128,255]})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "[0,1,127,128,255]");
    EXPECT_NE(ran_on, caller);
    EXPECT_EQ(h.call(commands, "echo_bytes", R"({"data":[]})").json, "[]");

    Answer f = h.call(commands, "fails", "{}");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.json, "\"Already recording\"");
}

TEST(Dispatcher, RejectsOversizedArguments) {
    Harness h;
    std::string huge(kMaxArgsBytes + 1, ' ');
    Answer a = h.call("get_platform", huge);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace velmora_desktop
