// Session credentials against a real Secret Service (gnome-keyring on the rig's private bus), and
// against a bus where none runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/credentials.h"

namespace velmora_desktop {
namespace {

using namespace commands;

// Number of items the keyring holds for our service (read back with the secret-tool client).
int stored_items() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen("secret-tool search --all service com.velmora.desktop 2>&1", "r"), pclose);
    std::string out;
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    int count = 0;
    for (std::size_t pos = 0; (pos = out.find("attribute.account = auth_token", pos)) != std::string::npos; ++pos)
        ++count;
    return count;
}

TEST(Keychain, StoreReadReplaceAndDelete) {
    ASSERT_TRUE(delete_stored_token().ok);
    EXPECT_TRUE(delete_stored_token().ok) << "deleting a missing item succeeds";
    auto none = get_stored_token();
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.value.is_null());

    ASSERT_TRUE(store_token("first-token").ok);
    ASSERT_TRUE(store_token("second token ü").ok);
    EXPECT_EQ(get_stored_token().value, "second token ü");
    EXPECT_EQ(stored_items(), 1);

    ASSERT_TRUE(delete_stored_token().ok);
    EXPECT_TRUE(get_stored_token().value.is_null());
    EXPECT_EQ(stored_items(), 0);
}

TEST(Keychain, SetUpLoadsOnlyANonEmptyStoredToken) {
    AppState state("x");
    ASSERT_TRUE(store_token("").ok);
    EXPECT_EQ(get_stored_token().value, "");
    load_stored_token(state, std::chrono::seconds(5));
    EXPECT_FALSE(state.transcribe.auth_token.get());

    ASSERT_TRUE(store_token("tok").ok);
    load_stored_token(state, std::chrono::seconds(5));
    EXPECT_EQ(state.transcribe.auth_token.get(), std::optional<std::string>("tok"));
    EXPECT_EQ(get_stored_token().value, "tok") << "the in-memory token and the keychain are independent";
    ASSERT_TRUE(set_auth_token(state, std::nullopt).ok);
    EXPECT_EQ(get_stored_token().value, "tok");
    ASSERT_TRUE(delete_stored_token().ok);
}

TEST(NoSecretService, FailuresAreTheKeychainsTextAndNothingIsWritten) {
    auto started = std::chrono::steady_clock::now();
    auto stored = store_token("secret-value");
    auto read = get_stored_token();
    auto removed = delete_stored_token();
    AppState state("x");
    load_stored_token(state, std::chrono::seconds(5));
    auto elapsed = std::chrono::steady_clock::now() - started;

    for (const auto* outcome : {&stored, &read, &removed}) {
        EXPECT_FALSE(outcome->ok);
        EXPECT_FALSE(outcome->error.empty());
        EXPECT_EQ(outcome->error.find("secret-value"), std::string::npos);
    }
    EXPECT_FALSE(state.transcribe.auth_token.get());
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "no hang without a Secret Service";

    // No fallback store: the throw-away home stays empty of files.
    const char* home = std::getenv("VELMORA_EXPECT_EMPTY_HOME");
    ASSERT_TRUE(home);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
}  // namespace velmora_desktop
