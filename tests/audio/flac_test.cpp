// FLAC encoding: the file decodes to exactly what was fed in, with a valid MD5 and the expected
// stream parameters.
#include "audio/flac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flac_decode.h"

namespace velmora_desktop::audio {
namespace {

using testing::decode_flac;

// The fixed seed gives the same noise for the same length on each call, so results are repeatable.
std::vector<std::int32_t> signal(const std::string& kind, std::size_t n) {
    std::vector<std::int32_t> v(n);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    for (std::size_t i = 0; i < n; ++i) {
        if (kind == "sine") v[i] = static_cast<std::int32_t>(20000 * std::sin(i * 2 * M_PI * 440 / 16000));
        if (kind == "noise") v[i] = noise(rng);
        // Neighbours differ by 65535, which needs 17 bits, so differences between samples go
        // beyond the sample width.
        if (kind == "extremes") v[i] = i % 2 ? 32767 : -32768;
        if (kind == "zero") v[i] = 0;
    }
    return v;
}

TEST(Flac, RoundTripsExactlyWithValidSignature) {
    struct Case {
        const char* kind;
        std::size_t n;
    };
    // Lengths around the 4096-sample block: 4095 leaves it short, 4096 fills it, 4097 starts a
    // second block with one sample. Zero samples must still give a readable file.
    const Case cases[] = {
        {"sine", 16000}, {"noise", 16000}, {"extremes", 5000}, {"zero", 3000}, {"sine", 1},
        {"sine", 4095},  {"sine", 4096},   {"sine", 4097},     {"noise", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " x" + std::to_string(c.n));
        auto pcm = signal(c.kind, c.n);
        FlacResult flac = encode_flac(pcm);
        ASSERT_TRUE(flac.ok()) << flac.error;
        ASSERT_GE(flac.bytes.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(flac.bytes.begin(), flac.bytes.begin() + 4),
                  (std::vector<std::uint8_t>{102, 76, 97, 67}));

        auto decoded = decode_flac(flac.bytes);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.samples, pcm);
        EXPECT_EQ(decoded.total_samples, c.n);
        EXPECT_EQ(decoded.sample_rate, 16000u);
        EXPECT_EQ(decoded.channels, 1u);
        EXPECT_EQ(decoded.bits_per_sample, 16u);
        // The full block size is expected even when the audio is shorter, as with one sample.
        EXPECT_EQ(decoded.max_blocksize, 4096u);
        if (c.n > 0) {
            EXPECT_TRUE(decoded.md5_ok) << "STREAMINFO must carry the audio's MD5";
        }
    }
}

TEST(Flac, CorruptedAudioFailsTheSignature) {
    // Guards the MD5 check itself: a flipped sample bit in a verbatim (noise) frame must be caught.
    auto pcm = signal("noise", 8000);
    FlacResult flac = encode_flac(pcm);
    ASSERT_TRUE(flac.ok());
    Bytes corrupted = flac.bytes;
    // The 8000 samples make blocks of 4096 and 3904. Noise hardly compresses, so the last frame
    // takes about 7800 bytes and this byte lies in its audio, clear of the header.
    corrupted[corrupted.size() - 100] ^= 0x01;
    auto decoded = decode_flac(corrupted);
    // A decoder error, a failed signature or changed samples each satisfy this; the frame's own
    // checksum may trip first.
    EXPECT_FALSE(decoded.ok && decoded.md5_ok && decoded.samples == pcm);
}

TEST(Flac, EachCallConfiguresAFreshEncoder) {
    auto a = signal("sine", 9000), b = signal("noise", 3000);
    auto first = encode_flac(a);
    auto second = encode_flac(b);
    // Encoding b in between would change this result if state carried over from one call to the
    // next.
    auto again = encode_flac(a);
    ASSERT_TRUE(first.ok() && second.ok() && again.ok());
    EXPECT_EQ(first.bytes, again.bytes);
    EXPECT_EQ(decode_flac(second.bytes).samples, b);
}

}  // namespace
}  // namespace velmora_desktop::audio
