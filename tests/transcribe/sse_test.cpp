// Framing and decoding of the event stream: pure functions, driven by tables of chunk sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcribe/sse.h"
#include "transcribe/stream_event.h"

namespace velmora_desktop::transcribe {
namespace {

// Takes lines after each chunk rather than once at the end, so an event cut in two has to survive
// in the buffer between the calls.
std::vector<std::string> frame(const std::vector<std::string>& chunks) {
    SseBuffer buffer;
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        append_chunk(buffer, chunk);
        for (auto& line : take_data_lines(buffer)) lines.push_back(std::move(line));
    }
    return lines;  // whatever is left in the buffer is what the end of the body discards
}

// Lines are what all chunks together must yield, in order.
struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// Failures then show the case's name instead of the bytes of the struct.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, YieldsTheDataLinesOfCompleteEvents) { EXPECT_EQ(frame(GetParam().chunks), GetParam().lines); }

// An event ends at two LFs in a row. CRLF CRLF holds no such pair, so that case yields nothing. In
// "data: 1\r\ndata: 2\r\n\n" the first CR stands before an LF inside the event and is dropped; the
// second stands before the separator and stays, giving "1" and "2\r". For bad UTF-8, E2 82 is the
// start of a real character and becomes one replacement character, while ED A0 80 can start none
// and becomes three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"one_event", {"data: {\"a\":1}\n\n"}, {"{\"a\":1}"}},
        FramingCase{"split_across_chunks", {"da", "ta: {\"a\"", ":1}\n", "\n"}, {"{\"a\":1}"}},
        FramingCase{"two_events_in_one_chunk", {"data: 1\n\ndata: 2\n\n"}, {"1", "2"}},
        FramingCase{"two_data_lines_one_event", {"data: 1\ndata: 2\n\n"}, {"1", "2"}},
        FramingCase{"data_without_space_ignored", {"data:{\"a\":1}\n\ndata: 2\n\n"}, {"2"}},
        FramingCase{"event_id_and_comment_lines_ignored",
                    {"event: token\nid: 7\n: keep-alive\nretry: 10\ndata: 3\n\n"}, {"3"}},
        FramingCase{"upper_case_data_ignored", {"DATA: 1\n\n"}, {}},
        FramingCase{"crlf_crlf_is_no_separator", {"data: 1\r\n\r\ndata: 2\r\n\r\n"}, {}},
        FramingCase{"cr_before_lf_dropped", {"data: 1\r\ndata: 2\r\n\n"}, {"1", "2\r"}},
        FramingCase{"cr_of_last_line_stays", {"data: 1\r\n\n"}, {"1\r"}},
        FramingCase{"missing_final_separator_discarded", {"data: 1\n\ndata: 2\n"}, {"1"}},
        FramingCase{"separator_split_between_chunks", {"data: 1\n", "\ndata: 2\n", "\n"}, {"1", "2"}},
        FramingCase{"empty_events", {"\n\n\n\ndata: 1\n\n"}, {"1"}},
        FramingCase{"utf8_split_across_chunks", {"data: caf\xC3", "\xA9\n\n"}, {"caf\xC3\xA9"}},
        FramingCase{"four_byte_char_split_three_ways", {"data: \xF0\x9F", "\x8E", "\x89!\n\n"},
                    {"\xF0\x9F\x8E\x89!"}},
        FramingCase{"invalid_utf8_replaced", {"data: a\xFF" "b\n\n"}, {"a\xEF\xBF\xBD" "b"}},
        FramingCase{"truncated_sequence_replaced", {"data: \xE2\x82(\n\n"}, {"\xEF\xBF\xBD("}},
        FramingCase{"cut_sequence_never_completed", {"data: \xE2\x82", "x\n\n"}, {"\xEF\xBF\xBDx"}},
        FramingCase{"surrogate_encoding_replaced", {"data: \xED\xA0\x80\n\n"},
                    {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream mixes multi-byte characters, a CR, an invalid byte, ignored lines and an unterminated
// tail, so that the cuts fall inside each of them.
TEST(Framing, ChunkBoundariesNeverChangeTheResult) {
    const std::string stream =
        "event: a\ndata: {\"type\":\"token\",\"token\":\" caf\xC3\xA9 \xE2\x80\x94\"}\r\n\n"
        "data: 1\ndata: 2\n\n: c\n\ndata:x\n\ndata: \xFF\n\ndata: tail";
    const auto whole = frame({stream});
    // The first cut takes every position and the second goes on from there in steps of 7. Where
    // both are equal the middle chunk is empty, so empty chunks must change nothing either.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); b += 7) {
            ASSERT_EQ(frame({stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)}), whole)
                << "split at " << a << " and " << b;
        }
    }
}

// The number is the largest 64-bit unsigned value and has to arrive exactly, which a detour
// through a double would not allow. The unlisted key and the spaces after the object must not be
// errors.
TEST(Decoding, ReadsEveryListedKey) {
    const Decoded d = decode_event(
        R"({"type":"done","rawTranscript":"r","language":"nl","token":"t","polishedText":"p","id":"i",)"
        R"("processingMs":18446744073709551615,"message":"m","extra":[1,2]}  )");
    ASSERT_TRUE(d.event) << d.error;
    EXPECT_EQ(d.event->type, "done");
    EXPECT_EQ(d.event->raw_transcript, "r");
    EXPECT_EQ(d.event->language, "nl");
    EXPECT_EQ(d.event->token, "t");
    EXPECT_EQ(d.event->polished_text, "p");
    EXPECT_EQ(d.event->id, "i");
    EXPECT_EQ(d.event->processing_ms, 18446744073709551615ull);
    EXPECT_EQ(d.event->message, "m");
}

// Holds for the optional keys only; a null type is refused, as the next test shows.
TEST(Decoding, NullKeysCountAsAbsent) {
    const Decoded d = decode_event(
        R"({"type":"done","rawTranscript":null,"token":null,"polishedText":null,"id":null,"processingMs":null})");
    ASSERT_TRUE(d.event) << d.error;
    EXPECT_FALSE(d.event->raw_transcript || d.event->token || d.event->polished_text || d.event->id ||
                 d.event->processing_ms);
}

// Covers text that is no JSON, JSON that is no object, a missing or wrongly typed type, and listed
// keys of the wrong type. The number ending in 1616 is one above the largest that fits and must
// fail, not wrap to 0. Text after the object is refused, unlike spaces.
TEST(Decoding, RejectsWhatIsNotAStreamEvent) {
    for (const char* text : {
             "not json", "", "[1,2]", "\"token\"", "{}", R"({"type":null})", R"({"type":5})",
             R"({"type":"token","token":7})", R"({"type":"done","id":{}})", R"({"type":"done","processingMs":-1})",
             R"({"type":"done","processingMs":1.5})", R"({"type":"done","processingMs":"12"})",
             R"({"type":"done","processingMs":18446744073709551616})", R"({"type":"error","message":false})",
             R"({"type":"token"} trailing)", "{\"type\":\"token\"",
         }) {
        const Decoded d = decode_event(text);
        EXPECT_FALSE(d.event) << text;
        // No event has to come with a reason, since callers log it.
        EXPECT_FALSE(d.error.empty()) << text;
    }
}

}  // namespace
}  // namespace velmora_desktop::transcribe
