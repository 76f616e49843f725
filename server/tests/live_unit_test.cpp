// The live path's pure parts: decoding a FLAC stream that arrives in pieces, and which pieces of a
// recording still arriving are settled.
#include <gtest/gtest.h>

#include <random>

#include "flac_decode.h"
#include "live_dictation.h"
#include "live_support.h"

namespace velmora_server::test {
namespace {

TEST(FlacStreamDecoder, AnySplitOfTheBytesGivesTheWholeDecodesSamples) {
    const auto audio = phrases(2);
    const std::string flac = flac_parts(audio).all();
    std::mt19937 random(7);
    for (std::size_t largest : {1, 7, 300, 5000, 100000}) {
        FlacStreamDecoder decoder(audio.size());
        std::vector<std::int16_t> out;
        std::size_t at = 0;
        while (at < flac.size()) {
            const std::size_t n = std::min<std::size_t>(flac.size() - at, 1 + random() % largest);
            ASSERT_TRUE(decoder.feed(std::string_view(flac).substr(at, n), out)) << decoder.error();
            at += n;
        }
        ASSERT_TRUE(decoder.finish(out)) << decoder.error();
        EXPECT_EQ(out, decode_flac(flac, audio.size()).samples) << "pieces up to " << largest << " bytes";
        EXPECT_EQ(out, audio);
    }
}

TEST(FlacStreamDecoder, FramesComeOutAsSoonAsTheyAreComplete) {
    const FlacParts parts = flac_parts(voice(3));
    FlacStreamDecoder decoder(1 << 20);
    std::vector<std::int16_t> out;
    ASSERT_TRUE(decoder.feed(parts.header + parts.frames[0] + parts.frames[1].substr(0, 10), out));
    EXPECT_EQ(out.size(), 4096u) << "the first frame, not the part of the second";
    ASSERT_TRUE(decoder.feed(parts.frames[1].substr(10) + parts.frames[2], out));
    EXPECT_EQ(out.size(), 3 * 4096u);
}

TEST(SettledPieces, WhatIsSettledEarlyIsWhatTheWholeRecordingGets) {
    auto audio = phrases(5);
    SegmenterOptions options;
    const std::vector<Piece> whole = segment(audio, options);
    ASSERT_GE(whole.size(), 4u);
    std::size_t most = 0;
    for (std::size_t count = 16000; count < audio.size(); count += 4800) {
        std::vector<std::int16_t> prefix(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(count));
        const std::vector<Piece> now = segment(prefix, options);
        const std::size_t settled = settled_pieces(prefix, now, options);
        ASSERT_EQ(prefix.size(), count) << "the trials give the samples back as they were";
        for (std::size_t k = 0; k < settled; ++k)
            EXPECT_EQ(now[k], whole[k]) << "at " << count << ", piece " << k;
        // A piece still being spoken is never settled.
        if (settled > 0) EXPECT_LT(now[settled - 1].end, count);
        most = std::max(most, settled);
    }
    EXPECT_GE(most, whole.size() - 1) << "all but the last are settled before the end";
}

}  // namespace
}  // namespace velmora_server::test
