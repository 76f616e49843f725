// Encoding piece by piece gives exactly what finish's whole-buffer pipeline gives: the same FLAC
// bytes and the same root mean square, to the bit, however the recording is cut into pieces.
#include "audio/encoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "audio/flac.h"
#include "audio/signal.h"

namespace velmora_desktop::audio {
namespace {

// Speech-like partials with noise; with `hostile`, also NaN, infinities and values far out of range.
std::vector<float> recording(std::size_t values, std::uint16_t channels, bool hostile, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> v(values);
    for (std::size_t i = 0; i < values; ++i) {
        const double t = static_cast<double>(i / std::max<std::uint16_t>(channels, 1)) / 8000.0;
        v[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t)) +
               noise(rng);
    }
    if (hostile && values > 0) {
        const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1.5f,
                             -3.0f,
                             1.0000305f,
                             -1.0000305f};
        std::uniform_int_distribution<std::size_t> at(0, values - 1);
        for (float x : odd) v[at(rng)] = x;
    }
    return v;
}

// Piece sizes in turn, repeated until the recording is used up; empty: all of it at once.
std::vector<std::vector<std::size_t>> piece_patterns() {
    return {{}, {1}, {7, 1, 4097, 13, 960}, {9600}, {2, 3, 5, 11, 48000}};
}

struct Streamed {
    Bytes flac;
    std::string error;
    float rms;
    std::size_t samples, resampled;
};

Streamed stream(const std::vector<float>& in, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::size_t>& pieces) {
    RecordingEncoder encoder(rate, channels);
    std::size_t at = 0;
    for (std::size_t k = 0; at < in.size(); ++k) {
        const std::size_t n =
            pieces.empty() ? in.size() : std::min(pieces[k % pieces.size()], in.size() - at);
        encoder.add(std::span(in).subspan(at, n));
        at += n;
    }
    encoder.add({});  // an empty piece changes nothing
    Streamed out{{}, {}, encoder.rms(), encoder.samples(), encoder.end_input()};
    FlacResult flac = encoder.finish();
    out.flac = std::move(flac.bytes);
    out.error = flac.error;
    return out;
}

TEST(RecordingEncoder, PiecesGiveTheWholeBufferResultToTheBit) {
    struct Shape {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    const Shape shapes[] = {{48000, 2}, {48000, 1}, {44100, 2}, {44100, 6}, {16000, 1},
                            {16000, 2}, {8000, 1},  {8000, 6},  {22050, 1}, {96000, 2}};
    for (const auto& shape : shapes) {
        const std::size_t c = shape.channels;
        // Empty, one value, a cut frame, a little over one FLAC block at 16 kHz, and 0.7 s that ends
        // inside a frame.
        const std::size_t lengths[] = {0, 1, c + 1, (4096 + 3) * shape.rate / 16000 * c,
                                       shape.rate * 7 / 10 * c + c / 2};
        for (std::size_t length : lengths) {
            for (bool hostile : {false, true}) {
                const auto in = recording(length, shape.channels, hostile, static_cast<unsigned>(length + c));
                const float expected_rms = rms(in);
                const auto resampled = resample_to_16k(downmix(in, shape.channels), shape.rate);
                const FlacResult expected = encode_flac(to_pcm16(resampled));
                ASSERT_TRUE(expected.ok()) << expected.error;
                for (const auto& pieces : piece_patterns()) {
                    if (pieces == std::vector<std::size_t>{1} && length > 50000)
                        continue;  // slow, and covered short
                    SCOPED_TRACE(std::to_string(shape.rate) + " Hz x" + std::to_string(c) + ", " +
                                 std::to_string(length) + " values" + (hostile ? " with odd values" : "") +
                                 ", pieces of " +
                                 (pieces.empty() ? "all" : std::to_string(pieces[0]) + "..."));
                    const Streamed got = stream(in, shape.rate, shape.channels, pieces);
                    ASSERT_TRUE(got.error.empty()) << got.error;
                    EXPECT_EQ(got.samples, length);
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.rms),
                              std::bit_cast<std::uint32_t>(expected_rms))
                        << got.rms << " vs " << expected_rms;
                    EXPECT_EQ(got.resampled, resampled.size());
                    ASSERT_EQ(got.flac.size(), expected.bytes.size());
                    EXPECT_TRUE(got.flac == expected.bytes) << "FLAC bytes differ";
                }
            }
        }
    }
}

TEST(RecordingEncoder, LongRecordingInCaptureSizedPieces) {
    // 20 s of 48 kHz stereo in 10 ms buffers, as the sound server delivers it: the resampler's
    // window and the FLAC stream run through hundreds of pieces and blocks.
    const auto in = recording(48000 * 2 * 20, 2, false, 5);
    const FlacResult expected = encode_flac(to_pcm16(resample_to_16k(downmix(in, 2), 48000)));
    const Streamed got = stream(in, 48000, 2, {960});
    EXPECT_TRUE(got.flac == expected.bytes);
    EXPECT_EQ(got.resampled, 320000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.rms), std::bit_cast<std::uint32_t>(rms(in)));
}

}  // namespace
}  // namespace velmora_desktop::audio
