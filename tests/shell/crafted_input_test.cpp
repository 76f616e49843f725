// Crafted input through the real bridge of the real shell (needs a display): nesting far past the
// cap, huge strings, wrong types, control characters in tokens and service addresses. Each call
// is answered with its exact error text and the program goes on answering afterwards. Raw text
// goes straight to the window's endpoint, as a page script that talks to the web channel itself
// could send it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEngineView>

#include <string>

#include "app/app_state.h"
#include "app/catalogue.h"
#include "base/command_dispatcher.h"
#include "shell/endpoint.h"
#include "shell/page_driver.h"
#include "shell/shell.h"
#include "shell/start.h"
#include "support/pump_until.h"

namespace velmora_desktop {
namespace {

using testing::await_js;

// The program's commands plus an echo to carry arbitrary values.
Catalogue with_echo(shell::Shell& shell) {
    Catalogue c = catalogue(shell::service_commands(shell));
    c.emplace("echo", CommandSpec{"echo", Kind::Sync, [](CallContext&, const Json& a) -> std::function<Outcome()> {
                                      return [v = a.value("value", Json())] { return Outcome::of(v); };
                                  }});
    return c;
}

class CraftedInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        state_ = new AppState("http://127.0.0.1:9/api/v1");
        shell_ = new shell::Shell(shell::packed_config(), *state_, {});
        shell_->commands = with_echo(*shell_);
        shell::init(*shell_);
        main_ = shell::create_window(*shell_, {"main", "index.html", "Velmora", 520, 750, true, false}).view;
        ASSERT_TRUE(testing::wait_loaded(main_));
    }

    // The endpoint's answer to raw argument text: {"ok": value} or {"err": text}.
    static Json raw_call(const std::string& command, const std::string& text) {
        shell::Endpoint* endpoint = shell_->windows.at("main").endpoint;
        static int id = 1000000;
        const int mine = ++id;
        std::optional<Json> answer;
        auto connection = QObject::connect(endpoint, &shell::Endpoint::reply, [&](int got, bool ok, const QString& json) {
            if (got != mine) return;
            Json value = Json::parse(json.toStdString());
            answer = ok ? Json{{"ok", value}} : Json{{"err", value}};
        });
        endpoint->invoke(mine, QString::fromStdString(command), QString::fromStdString(text));
        testing::pump_until([&] { return answer.has_value(); }, 20000);
        QObject::disconnect(connection);
        return answer.value_or(Json("no answer"));
    }

    static void expect_alive() {
        EXPECT_EQ(await_js(main_->page(), "velmora.invoke('get_platform')"), (Json{{"ok", "linux"}}));
    }

    static inline AppState* state_;
    static inline shell::Shell* shell_;
    static inline QWebEngineView* main_;
};

const std::string kTooDeep = "JSON nested deeper than 512 levels";

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(CraftedInput, PageCallsAreRefusedWithTheirExactErrorText) {
    // `nest(n)` is an array nested n deep; the arguments object adds one more level.
    const std::string nest = "const nest = n => { let v = 1; for (let i = 0; i < n; ++i) v = [v]; return v; };";
    struct Case {
        std::string expression;
        Json expected;
    };
    const Case cases[] = {
        // Nesting: the cap counts the arguments object too.
        {"velmora.invoke('echo', {value: nest(511)}).then(v => JSON.stringify(v).length)", {{"ok", 1023}}},
        {"velmora.invoke('echo', {value: nest(512)})", {{"err", "invalid args for command `echo`: " + kTooDeep}}},
        {"velmora.invoke('echo', {value: nest(5000)})", {{"err", "invalid args for command `echo`: " + kTooDeep}}},
        {"velmora.emit('test:deep', nest(600))",
         {{"err", "invalid args for command `plugin:event|emit`: " + kTooDeep}}},
        {"velmora.invoke('transcribe', {audioData: nest(1000), typeDirect: true})",
         {{"err", "invalid args for command `transcribe`: " + kTooDeep}}},
        // Huge strings travel, or are refused by the rule that applies to them.
        {"velmora.invoke('echo', {value: 'x'.repeat(16 << 20)}).then(v => v.length)", {{"ok", 16 << 20}}},
        {"velmora.invoke('set_api_url', {url: 'http://evil.test/' + 'a'.repeat(8 << 20)})",
         {{"err", "service address refused: plain http is only allowed for loopback addresses"}}},
        // Wrong types.
        {"velmora.invoke('set_api_url', {url: 5})",
         {{"err", "invalid args `url` for command `set_api_url`: expected a string"}}},
        {"velmora.invoke('store_token', {token: {}})",
         {{"err", "invalid args `token` for command `store_token`: expected a string"}}},
        {"velmora.invoke('set_auth_token', {token: ['t']})",
         {{"err", "invalid args `token` for command `set_auth_token`: expected a string or null"}}},
        {"velmora.invoke('resize_overlay', {width: '146', height: 30})",
         {{"err", "invalid args `width` for command `resize_overlay`: expected a number"}}},
        {"velmora.invoke('set_fn_usage_type', {value: 1e300})",
         {{"err", "invalid args `value` for command `set_fn_usage_type`: expected a 32-bit integer"}}},
        {"velmora.invoke('transcribe', {audioData: 'AQID'})",
         {{"err", "invalid args `audioData` for command `transcribe`: expected an array of integers 0-255"}}},
        {"velmora.invoke('get_platform', [1, 2])", {{"err", "invalid args for command `get_platform`: expected an object"}}},
        {"velmora.invoke('plugin:clipboard|write_text', {text: 7})",
         {{"err", "invalid args `text` for command `write_text`"}}},
        // Control characters in tokens.
        {"velmora.invoke('set_auth_token', {token: 'tok\\r\\nX-Evil: 1'})",
         {{"err", "token refused: it contains control characters"}}},
        {"velmora.invoke('store_token', {token: 'tok\\u0000'})", {{"err", "token refused: it contains control characters"}}},
        {"velmora.invoke('set_auth_token', {token: 'tok-ü-1'}).then(() => velmora.invoke('get_auth_token'))",
         {{"ok", "tok-ü-1"}}},
        // Service addresses.
        {"velmora.invoke('set_api_url', {url: 'https://api.velmora.test/api/v1\\r\\nX-Evil: 1'})",
         {{"err", "service address refused: not a valid http or https address"}}},
        {"velmora.invoke('set_api_url', {url: 'http://127.0.0.1:8787@evil.test/api/v1'})",
         {{"err", "service address refused: not a valid http or https address"}}},
        {"velmora.invoke('set_api_url', {url: 'file:///etc/passwd'})",
         {{"err", "service address refused: not a valid http or https address"}}},
        {"velmora.invoke('set_api_url', {url: 'http://localhost:8787/api/v1'})", {{"ok", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        auto result = await_js(main_->page(), "(() => { " + nest + " return " + c.expression + "; })()", 30000);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
    }
    EXPECT_EQ(state_->transcribe.api_url.get(), "http://localhost:8787/api/v1") << "only the accepted address was kept";
    EXPECT_EQ(state_->transcribe.auth_token.get(), std::optional<std::string>("tok-ü-1"));
    expect_alive();
}

TEST_F(CraftedInput, RawTextNestedFarPastTheCapIsRefusedAtTheEndpoint) {
    struct Case {
        std::string command;
        std::string text;
        Json expected;
    };
    const std::string emit_args = R"({"event":"test:deep","payload":)" + deep(100000) + "}";
    std::string objects;  // {"a":{"a":...
    for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
    const std::string surrogate = R"({"value":"\ud800"})";
    const Case cases[] = {
        {"echo", R"({"value":)" + deep(100000) + "}", {{"err", "invalid args for command `echo`: " + kTooDeep}}},
        {"echo", R"({"value":)" + std::string(100000, '['), {{"err", "invalid args for command `echo`: " + kTooDeep}}},
        {"echo", objects, {{"err", "invalid args for command `echo`: " + kTooDeep}}},
        {"plugin:event|emit", emit_args, {{"err", "invalid args for command `plugin:event|emit`: " + kTooDeep}}},
        {"set_auth_token", R"({"token":"a\u0000b"})", {{"err", "token refused: it contains control characters"}}},
        {"echo", surrogate, {{"err", "invalid args for command `echo`: " + wire::parse(surrogate).error}}},
        {"echo", R"({"value":{"$velmoraBytes":123456789}})",
         {{"err", "invalid args for command `echo`: bytes passed back are no longer available"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.text.substr(0, 40));
        EXPECT_EQ(raw_call(c.command, c.text), c.expected);
    }
    expect_alive();
}

}  // namespace
}  // namespace velmora_desktop
