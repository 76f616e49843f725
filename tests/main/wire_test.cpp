#include <gtest/gtest.h>

#include "main/wire.h"

namespace velmora_desktop {
namespace {

TEST(Wire, ByteArraysBecomeBinaryOnlyWhenEveryElementIsAByte) {
    struct Case {
        const char* text;
        bool binary;
        const char* dumped;
    };
    const Case cases[] = {
        {"[0,255,7]", true, "[0,255,7]"},
        {"[]", false, "[]"},
        {"[1,256]", false, "[1,256]"},
        {"[1,-1]", false, "[1,-1]"},
        {"[1,2.0]", false, "[1,2.0]"},
        {"[1,\"2\"]", false, "[1,\"2\"]"},
        {"[[1,2],[3]]", false, "[[1,2],[3]]"},
        {"{\"a\":[9,8],\"b\":{\"c\":[1]}}", false, "{\"a\":[9,8],\"b\":{\"c\":[1]}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = wire::parse(c.text);
        ASSERT_TRUE(r.value);
        EXPECT_EQ(r.value->is_binary(), c.binary);
        EXPECT_EQ(wire::dump(*r.value), c.dumped);
    }
    auto nested = wire::parse("{\"a\":[9,8]}");
    EXPECT_TRUE((*nested.value)["a"].is_binary());
}

TEST(Wire, MalformedInputIsAnErrorNotACrash) {
    for (const char* text : {"", "{", "[1,2", "{\"a\":}", "nul", "[1,2]x", "\"\\ud800\""}) {
        SCOPED_TRACE(text);
        auto r = wire::parse(text);
        EXPECT_FALSE(r.value);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(Wire, StringsAreEscapedAndInvalidUtf8Replaced) {
    EXPECT_EQ(wire::quote("a\"b\\c\n</script>"), "\"a\\\"b\\\\c\\n</script>\"");
    EXPECT_EQ(wire::quote(std::string("x\xff")), "\"x\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace velmora_desktop
