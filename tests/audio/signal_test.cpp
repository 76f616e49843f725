// The sample arithmetic of capture and finish, as tables of cases.
#include "audio/signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora_desktop::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The divisor is 32767 on both sides, so the lowest input comes out slightly below -1. That excess
// stays in the float samples and is clamped only in to_pcm16.
TEST(Conversion, SixteenBitSignedDividesBy32767WithoutClamping) {
    struct Case {
        std::int16_t in;
        float out;
    };
    const Case cases[] = {
        {-32768, -32768.0f / 32767.0f},  // -1.0000305
        {32767, 1.0f},
        {0, 0.0f},
        {16384, 16384.0f / 32767.0f},
        {-1, -1.0f / 32767.0f},
    };
    for (const auto& c : cases) {
        auto out = convert_i16(std::span(&c.in, 1));
        ASSERT_EQ(out.size(), 1u);
        // Exact equality holds because the table does the same float division as the conversion.
        EXPECT_EQ(out[0], c.out) << c.in;
    }
    EXPECT_NEAR(convert_i16(std::vector<std::int16_t>{-32768})[0], -1.0000305f, 1e-7f);
}

// The 16-bit range has an even number of values, so its middle falls between 32767 and 32768 and
// no input gives exactly 0. For 32768 the result is 1/65535, about 0.0000153.
TEST(Conversion, SixteenBitUnsignedMapsToMinusOneToOne) {
    struct Case {
        std::uint16_t in;
        float out;
    };
    const Case cases[] = {
        {0, -1.0f}, {65535, 1.0f}, {32768, 32768.0f / 65535.0f * 2.0f - 1.0f},  // about 0.0000153, not 0
    };
    for (const auto& c : cases) EXPECT_EQ(convert_u16(std::span(&c.in, 1))[0], c.out) << c.in;
    EXPECT_GT(convert_u16(std::vector<std::uint16_t>{32768})[0], 1.5e-5f);
    EXPECT_LT(convert_u16(std::vector<std::uint16_t>{32768})[0], 1.6e-5f);
}

// Squares are averaged over all values without regard to channels: 3 and 4 give (9 + 16) / 2 =
// 12.5 before the root. Empty input has to give 0, not the NaN of dividing by zero.
TEST(Level, RootMeanSquareOverAllValues) {
    struct Case {
        std::vector<float> in;
        float out;
    };
    const Case cases[] = {
        {{}, 0.0f},
        {{0.5f}, 0.5f},
        {{-0.5f}, 0.5f},
        {{3.0f, 4.0f}, std::sqrt(12.5f)},  // a stereo frame: both channels together
        {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f},
        {{2.0f, 0.0f}, std::sqrt(2.0f)},  // float input is not clamped
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(rms(c.in), c.out);
}

TEST(Silence, ThresholdIsStrictlyBelowFiveThousandths) {
    // sqrt(x * x) is exact in binary floating point, so these levels land exactly on the values.
    const float at = kSilenceThreshold;
    // The closest float below the threshold, so the test would notice a comparison that also
    // counts the threshold itself as silent.
    const float below = std::nextafter(at, 0.0f);
    // Confirms that the level lands exactly on the threshold; otherwise the checks below would
    // prove nothing about the boundary.
    ASSERT_EQ(rms(std::vector<float>{at}), 0.005f);
    ASSERT_EQ(rms(std::vector<float>{at, -at}), 0.005f);
    EXPECT_FALSE(is_silent(rms(std::vector<float>{at})));
    EXPECT_FALSE(is_silent(rms(std::vector<float>{at, -at})));
    EXPECT_TRUE(is_silent(rms(std::vector<float>{below})));
    EXPECT_TRUE(is_silent(rms(std::vector<float>{0.0f, 0.0f})));
    EXPECT_TRUE(is_silent(0.0f));
    // Any ordered comparison with NaN is false, so "below the threshold" doesn't hold. Written as
    // "not at or above", the same check would call it silent.
    EXPECT_FALSE(is_silent(kNaN)) << "a broken device's NaN is not mistaken for silence";
}

// Six channels show both rules: 1 to 6 sum to 21 and average 3.5, the next frame averages 1, and
// the lone 9 after it is dropped. Zero channels must not lead to a division by zero.
TEST(Downmix, AveragesFramesAndDropsAnIncompleteTail) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"mono unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"zero channels unchanged", {0.1f}, 0, {0.1f}},
        {"stereo", {1.0f, 3.0f, -1.0f, 0.0f}, 2, {2.0f, -0.5f}},
        {"stereo odd tail dropped", {1.0f, 3.0f, 0.5f, 0.5f, 0.9f}, 2, {2.0f, 0.5f}},
        {"stereo single value", {0.7f}, 2, {}},
        {"six channels", {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 6, 9}, 6, {3.5f, 1.0f}},
        {"empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        auto out = downmix(c.in, c.channels);
        // Sizes are asserted first, since the loop indexes the expected values by the output's
        // length.
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.name << " #" << i;
    }
}

// Rising values from 0 up to just below 1. With n of 0 the loop doesn't run, so nothing is divided
// by zero.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / static_cast<float>(n);
    return v;
}

// The count is the input length times 16000 / rate, rounded up, so a short input isn't lost: one
// sample at 22050 Hz gives 0.73, hence 1.
TEST(Resample, OutputCountsPerRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t in;
        std::size_t out;
    };
    const Case cases[] = {
        {16000, 16000, 16000},                                                                // unchanged
        {16000, 7, 7},         {48000, 48000, 16000}, {48000, 144000, 48000}, {48000, 4, 2},  // ceil(4 / 3)
        {44100, 44100, 16000}, {44100, 10, 4},  // ceil(10 / 2.75625)
        {8000, 3, 6},          {22050, 1, 1},         {48000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resample_to_16k(ramp(c.in), c.rate).size(), c.out) << c.rate << " " << c.in;
}

// Output i is read at input position i * rate / 16000. At 12 kHz the step is 0.75, so positions 0,
// 0.75 and 1.5 give 0, 0.3 and, past the end, the last sample 0.4.
TEST(Resample, InterpolatesLinearlyAndRepeatsTheLastSample) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<float> in;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"16 kHz unchanged", 16000, {0.25f, -0.5f}, {0.25f, -0.5f}},
        {"48 kHz takes every third", 48000, {0, 1, 2, 3, 4, 5, 6}, {0, 3, 6}},
        {"8 kHz doubles, last repeated", 8000, {0.0f, 1.0f}, {0.0f, 0.5f, 1.0f, 1.0f}},
        {"position beyond the last input", 12000, {0.0f, 0.4f}, {0.0f, 0.3f, 0.4f}},
        {"44.1 kHz", 44100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0.0f, 2.75625f, 5.5125f, 8.26875f}},
        {"single sample", 44100, {0.7f}, {0.7f}},
    };
    // Where the inputs equal their own index, as in the 44.1 kHz case, each output is simply the
    // position it was read from.
    for (const auto& c : cases) {
        auto out = resample_to_16k(c.in, c.rate);
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-5f) << c.name << " #" << i;
    }
}

// Values are limited to -1 and 1, multiplied by 32767 and cut toward zero. A captured -32768
// therefore comes back as -32767, and the scale stays symmetric.
TEST(Pcm16, ClampsScalesAndTruncates) {
    struct Case {
        float in;
        std::int32_t out;
    };
    const Case cases[] = {
        {1.2f, 32767},
        {1.0f, 32767},
        {-1.0000305f, -32767},
        {-32768.0f / 32767.0f, -32767},
        {-1.0f, -32767},
        {0.5f, 16383},  // 16383.5 truncated toward zero
        {-0.5f, -16383},
        {0.0f, 0},
        {1e-6f, 0},
        {kNaN, 0},
        {kInf, 32767},
        {-kInf, -32767},
    };
    // NaN passes through ordinary clamping comparisons, and converting it to an integer is
    // undefined in C++, so its result of 0 needs a case of its own.
    for (const auto& c : cases) EXPECT_EQ(to_pcm16(std::span(&c.in, 1))[0], c.out) << c.in;
}

}  // namespace
}  // namespace velmora_desktop::audio
