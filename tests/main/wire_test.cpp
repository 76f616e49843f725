/*
 * Checks the JSON text layer in both directions: what parse accepts and turns into binary, and
 * what dump and quote write. Small byte arrays travel as plain numbers, while large ones are put
 * in a ByteStore by dump and replaced by a token that parse resolves against the same store. The
 * remaining tests cover bad text, nesting depth and string escaping.
 */
#include <gtest/gtest.h>

#include "base/wire.h"

namespace velmora_desktop {
namespace {

TEST(Wire, ByteArraysBecomeBinaryOnlyWhenEveryElementIsAByte) {
    struct Case {
        const char* text;
        bool binary;
        const char* dumped;
    };
    // An empty array has no element to show that it holds bytes, so it stays an ordinary array.
    // 2.0 is refused for being written as a float, although its value would fit a byte.
    const Case cases[] = {
        {"[0,255,7]", true, "[0,255,7]"},
        {"[]", false, "[]"},
        {"[1,256]", false, "[1,256]"},
        {"[1,-1]", false, "[1,-1]"},
        {"[1,2.0]", false, "[1,2.0]"},
        {"[-0,4]", true, "[0,4]"},  // found by the fuzzer: written back, it must read the same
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
    // Conversion also applies to arrays inside an object, not just to the top-level value.
    EXPECT_TRUE((*nested.value)["a"].is_binary());
}

TEST(Wire, LargeByteArraysGoThroughTheStoreAndComeBackByToken) {
    wire::ByteStore store;
    // Exactly the threshold length, so this also pins that the limit is inclusive.
    Bytes big(wire::kOutOfBandBytes, 7);
    Json value = {{"big", wire::bytes(big)}, {"small", wire::bytes({1, 2})}};
    // Only arrays of at least the threshold leave the text; the small one stays numbers.
    EXPECT_EQ(wire::dump(value, &store, "main"), "{\"big\":{\"$velmoraBytes\":1,\"length\":" +
                                                     std::to_string(wire::kOutOfBandBytes) + "},\"small\":[1,2]}");
    const std::string inline_text = wire::dump(value);  // no store: numbers
    EXPECT_EQ(inline_text.rfind("{\"big\":[7,7,", 0), 0u);
    EXPECT_EQ(inline_text.find("$velmoraBytes"), std::string::npos);

    // The first dump gave the array id 1, which is what the text passes back. Resolving it leaves
    // the entry in the store, as the count of 2 further down shows.
    auto back = wire::parse("{\"data\":{\"$velmoraBytes\":1},\"other\":{\"$velmoraBytes\":1,\"x\":2}}", &store);
    ASSERT_TRUE(back.value);
    EXPECT_EQ((*back.value)["data"].get_binary(), big);
    EXPECT_TRUE((*back.value)["other"].is_object());  // not a token: a second key

    // Without a store a token is an ordinary object; an unknown id is refused, not guessed.
    EXPECT_TRUE((*wire::parse("{\"$velmoraBytes\":1}").value).is_object());
    // Only id 1 has been handed out at this point. One bad token fails the whole parse rather than
    // leaving a gap in the result.
    auto unknown = wire::parse("{\"data\":{\"$velmoraBytes\":2}}", &store);
    EXPECT_FALSE(unknown.value);
    EXPECT_EQ(unknown.error, "bytes passed back are no longer available");

    // Entries go when released one by one or with their window.
    wire::dump(value, &store, "overlay");
    // The same bytes dumped for a second owner get an entry of their own, with no sharing between
    // windows.
    EXPECT_EQ(store.size(), 2u);
    store.release(1);
    EXPECT_FALSE(store.get(1));
    // The entry of "main" was id 1 and is already gone, so this must do nothing and leave the one
    // of "overlay" alone.
    store.release_owner("main");
    EXPECT_EQ(store.size(), 1u);
    store.release_owner("overlay");
    EXPECT_EQ(store.size(), 0u);
}

TEST(Wire, MalformedInputIsAnErrorNotACrash) {
    // The last text is a lone high surrogate, which is well-formed as an escape but stands for no
    // character.
    for (const char* text : {"", "{", "[1,2", "{\"a\":}", "nul", "[1,2]x", "\"\\ud800\""}) {
        SCOPED_TRACE(text);
        auto r = wire::parse(text);
        EXPECT_FALSE(r.value);
        EXPECT_FALSE(r.error.empty());
    }
}

// Gives depth openers, inner, then depth closers: nested(2, '[', ']') is [[1]].
std::string nested(std::size_t depth, char open, char close, const std::string& inner = "1") {
    std::string text(depth, open);
    text += inner;
    text.append(depth, close);
    return text;
}

TEST(Wire, NestingUpToTheCapParsesAndDeeperIsRefused) {
    struct Case {
        std::string text;
        bool accepted;
    };
    std::string objects;  // {"a":{"a":...1...}}
    for (int i = 0; i < 513; ++i) objects += "{\"a\":";
    objects += "1" + std::string(513, '}');
    // Objects and arrays count towards the same cap, so an object around kMaxDepth - 1 arrays is
    // just accepted and one more array is refused.
    const Case cases[] = {
        {nested(1, '[', ']'), true},
        {nested(wire::kMaxDepth, '[', ']'), true},
        {nested(wire::kMaxDepth + 1, '[', ']'), false},
        {nested(100000, '[', ']'), false},
        {nested(100000, '[', ']', "").substr(0, 100000), false},  // unclosed as well
        {objects, false},
        {"{\"ok\":" + nested(wire::kMaxDepth - 1, '[', ']') + "}", true},
        {"{\"ok\":" + nested(wire::kMaxDepth, '[', ']') + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " chars)");
        auto r = wire::parse(c.text);
        EXPECT_EQ(r.value.has_value(), c.accepted);
        if (c.accepted) {
            // The unclosed text ends in '[' and skips the check of the message, since only its
            // refusal matters.
            EXPECT_EQ(wire::dump(*r.value), c.text);
        } else if (c.text.back() == ']' || c.text.back() == '}') {
            EXPECT_EQ(r.error, "JSON nested deeper than 512 levels");
        }
    }
}

TEST(Wire, WritingAValueNestedFarDeeperThanTheCapDoesNotRecurse) {
    // Built in code, not parsed: the writer walks it with its own stack.
    const std::size_t depth = 1'000'000;
    Json value = Json::array({7});
    // The starting array is level 1, so the loop adds depth - 1 more. Moving keeps each pass
    // cheap; a copy would walk the whole nest built so far.
    for (std::size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    const std::string text = wire::dump(value);
    ASSERT_EQ(text.size(), 2 * depth + 1);
    EXPECT_EQ(text, nested(depth, '[', ']', "7"));
}

TEST(Wire, StringsAreEscapedAndInvalidUtf8Replaced) {
    EXPECT_EQ(wire::quote("a\"b\\c\n</script>"), "\"a\\\"b\\\\c\\n</script>\"");
    // The byte 0xff can never occur in UTF-8; it becomes U+FFFD, written as ef bf bd.
    EXPECT_EQ(wire::quote(std::string("x\xff")), "\"x\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace velmora_desktop
