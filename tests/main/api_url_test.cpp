// The rule for the service address a page may set (the build's own rule for its default origin),
// and the token check; both keep the session token from going anywhere else.
#include <gtest/gtest.h>

#include "app/credentials.h"
#include "base/service_address.h"

namespace velmora_desktop {
namespace {

TEST(ApiUrl, HttpsAnywhereAndHttpOnlyOnLoopbackAndNothingElse) {
    const std::string invalid = "service address refused: not a valid http or https address";
    const std::string not_loopback = "service address refused: plain http is only allowed for loopback addresses";
    const std::string release_http = "service address refused: a release build needs an https address";
    struct Case {
        std::string url;
        std::string development;  // refusal in a development build; empty: accepted
        std::string release;      // refusal in a release build
    };
    const Case cases[] = {
        {"https://api.velmora.test/api/v1", "", ""},
        {"https://api.velmora.test:8443", "", ""},
        {"https://[2001:db8::1]:443/api/v1", "", ""},
        {"http://127.0.0.1:8787/api/v1", "", release_http},
        {"http://127.1.2.3/api/v1", "", release_http},
        {"http://localhost:8787/api/v1", "", release_http},
        {"http://[::1]:8787/api/v1", "", release_http},
        {"http://example.test/api/v1", not_loopback, release_http},
        {"http://127.0.0.1.evil.test/api/v1", not_loopback, release_http},
        {"http://127.0.0.256/api/v1", not_loopback, release_http},
        {"http://localhost.evil.test/", not_loopback, release_http},
        {"http://10.0.0.1:8787", not_loopback, release_http},
        {"http://127.0.0.1:8787@evil.test/api/v1", invalid, invalid},
        {"https://user:pw@evil.test/api/v1", invalid, invalid},
        {"", invalid, invalid},
        {"ftp://127.0.0.1/", invalid, invalid},
        {"HTTPS://api.velmora.test", invalid, invalid},
        {"//evil.test/api/v1", invalid, invalid},
        {"https://", invalid, invalid},
        {"https://:443/", invalid, invalid},
        {"https://api.velmora.test:99999/", invalid, invalid},
        {"https://api.velmora.test:/", invalid, invalid},
        {"https://api.velmora.test/api/v1?x=1", invalid, invalid},
        {"https://api.velmora.test/api/v1#x", invalid, invalid},
        {"https://api.velmora.test/a b", invalid, invalid},
        {"https://api.velmora.test\\@evil.test", invalid, invalid},
        {"https://api.velmora.test/api/v1\r\nX-Evil: 1", invalid, invalid},
        {std::string("https://api.velmora.test/\0x", 26), invalid, invalid},
        {"https://api.velmora.test/" + std::string(10'000'000, 'a'), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        EXPECT_EQ(api_url_refusal(c.url, false).value_or(""), c.development);
        EXPECT_EQ(api_url_refusal(c.url, true).value_or(""), c.release);
    }
}

TEST(ApiUrl, TheBuildsOwnDefaultPassesItsOwnRule) {
    EXPECT_EQ(api_url_refusal(api_base("http://127.0.0.1:8787"), false), std::nullopt);
}

TEST(Token, ControlCharactersAreFound) {
    const std::pair<std::string, bool> cases[] = {
        {"tok-1", false},      {"ünïcode token", false}, {"a b", false}, {"tok\r\nX-Evil: 1", true},
        {"tok\n", true},       {"\ttok", true},          {"tok\x7f", true},
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, bad] : cases) EXPECT_EQ(has_control_characters(text), bad) << text;
}

}  // namespace
}  // namespace velmora_desktop
