// The application's commands over the null platform (src/platform/null): where no OS service is
// there at all, each command that needs one answers with an error text, the others go on as
// usual; none hangs, crashes or reports success for what did not happen.
#include <gtest/gtest.h>

#include <future>

#include "app/app_state.h"
#include "app/catalogue.h"
#include "base/command_dispatcher.h"
#include "support/fake_app.h"

namespace velmora_desktop {
namespace {

TEST(NullPlatform, CommandsThatNeedAServiceAnswerThatItIsMissing) {
    testing::FakeApp fake;
    AppState state("http://127.0.0.1:1/api/v1");
    const Catalogue commands = catalogue();
    const std::string missing = "\"not available on this system\"";
    struct Case {
        const char* name;
        const char* args;
        bool ok;
        std::string reply;
    };
    const Case cases[] = {
        {"get_platform", "{}", true, "\"none\""},
        {"start_recording", "{}", false, "\"No input device available\""},
        {"is_recording", "{}", true, "false"},
        {"stop_recording", "{}", false, "\"Not recording\""},
        {"type_text", R"({"text":"hello"})", false, missing},
        {"store_token", R"({"token":"tok"})", false, missing},
        {"get_stored_token", "{}", false, missing},
        {"delete_stored_token", "{}", false, missing},
        {"check_accessibility_permission", "{}", true, "false"},
        {"open_keyboard_settings", "{}", false, missing},
        {"set_auth_token", R"({"token":"tok"})", true, "null"},  // no service needed
        {"get_auth_token", "{}", true, "\"tok\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::pair<bool, std::string>> done;
        ASSERT_TRUE(dispatch(commands, CallContext{fake.handle, state, "main"}, c.name, c.args,
                             [&](bool ok, std::string json) { done.set_value({ok, std::move(json)}); }));
        auto answer = done.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto [ok, json] = answer.get();
        EXPECT_EQ(ok, c.ok) << json;
        EXPECT_EQ(json, c.reply);
    }
}

}  // namespace
}  // namespace velmora_desktop
