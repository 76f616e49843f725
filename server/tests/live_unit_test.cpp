// The live path's pure parts: decoding a FLAC stream that arrives in pieces, and which pieces of a
// recording still arriving are settled.
#include <gtest/gtest.h>

#include <algorithm>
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

// Phrases as a microphone hears them: each fades in and out over 300 ms, over a room's noise
// whose loudness wanders by up to 12 dB from one 10 ms frame to the next (-70 to -58 dBFS).
std::vector<std::int16_t> phrases_in_a_room(int count) {
    std::vector<std::int16_t> s = silence(0.5);
    for (int i = 0; i < count; ++i) {
        auto v = voice(2.0);
        const std::size_t fade = 16000 * 3 / 10;
        for (std::size_t k = 0; k < fade; ++k) {
            const double gain = static_cast<double>(k) / fade;
            v[k] = static_cast<std::int16_t>(v[k] * gain);
            v[v.size() - 1 - k] = static_cast<std::int16_t>(v[v.size() - 1 - k] * gain);
        }
        s.insert(s.end(), v.begin(), v.end());
        const auto p = silence(0.7);
        s.insert(s.end(), p.begin(), p.end());
    }
    std::mt19937 random(11);
    std::normal_distribution<double> hiss(0.0, 1.0);
    std::uniform_real_distribution<double> loudness(10.0, 40.0);
    double rms = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i % 160 == 0) rms = loudness(random);
        s[i] = static_cast<std::int16_t>(std::clamp(s[i] + rms * hiss(random), -32768.0, 32767.0));
    }
    return s;
}

TEST(SettledPieces, WhatIsSettledEarlyIsWhatTheWholeRecordingGets) {
    const std::vector<std::pair<const char*, std::vector<std::int16_t>>> recordings = {
        {"over digital silence", phrases(5)},
        {"in a room", phrases_in_a_room(5)},
    };
    for (const auto& [what, recording] : recordings) {
        SCOPED_TRACE(what);
        auto audio = recording;
        SegmenterOptions options;
        const std::vector<Piece> whole = segment(audio, options);
        ASSERT_GE(whole.size(), 4u);
        std::size_t most = 0;
        for (std::size_t count = 16000; count < audio.size(); count += 4800) {
            std::vector<std::int16_t> prefix(audio.begin(),
                                             audio.begin() + static_cast<std::ptrdiff_t>(count));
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
}

}  // namespace
}  // namespace velmora_server::test
