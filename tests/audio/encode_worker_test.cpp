// finish through the encode worker: the test thread stands in for the sound server's thread and
// delivers buffers through the real capture callback while the worker encodes beside it.
#include "audio/encode_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "audio/capture.h"
#include "base/log.h"
#include "rig_support.h"
#include "support/log_capture.h"

namespace velmora_desktop::audio {
namespace {

using namespace std::chrono_literals;

std::vector<float> tone(std::size_t values, std::uint16_t channels, float amplitude) {
    std::vector<float> v(values);
    for (std::size_t i = 0; i < values; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(static_cast<double>(i / channels) * 0.0627));
    return v;
}

// A recorder with a worker, as start leaves it, minus the stream.
AudioRecorder with_worker(std::uint32_t rate, std::uint16_t channels) {
    AudioRecorder r;
    r.sample_rate = rate;
    r.channels = channels;
    r.worker.reset(new EncodeWorker(r.samples, rate, channels));
    return r;
}

AudioRecorder without_worker(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels) {
    AudioRecorder r;
    r.samples->set(std::move(samples));
    r.sample_rate = rate;
    r.channels = channels;
    return r;
}

struct Finishing {
    Finished finished;
    std::vector<std::string> log;
};

Finishing finish_logged(AudioRecorder r) {
    testing::LogCapture logs(log::audio());
    Finished f = finish(std::move(r));
    return {std::move(f), logs.lines()};
}

TEST(EncodeWorker, EncodesWhileRecordingAndFinishesLikeTheWholeList) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t buffer;  // values per delivered buffer
        float amplitude;
    };
    const Case cases[] = {
        {44100, 2, 882, 0.5f},   // 10 ms buffers
        {48000, 6, 1001, 0.3f},  // buffers that cut frames
        {16000, 1, 320, 0.5f},
        {48000, 2, 960, 0.001f},  // silent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
        const auto audio = tone(c.rate * c.channels * 3 + c.channels / 2, c.channels, c.amplitude);
        AudioRecorder r = with_worker(c.rate, c.channels);
        EncodeWorker& worker = *r.worker;
        auto deliver = capture_callback(platform::audio_input::SampleFormat::F32, r.samples, r.level);
        std::size_t at = 0;
        auto deliver_until = [&](std::size_t end) {
            for (; at < end; at += std::min(c.buffer, end - at)) deliver(audio.data() + at, std::min(c.buffer, end - at));
        };
        deliver_until(audio.size() * 2 / 3);
        // Two seconds in, the worker has taken everything delivered without being asked.
        EXPECT_TRUE(testing::eventually([&] { return worker.encoded.load() == at; }, 5s));
        deliver_until(audio.size());

        Finishing streamed = finish_logged(std::move(r));
        Finishing whole = finish_logged(without_worker(audio, c.rate, c.channels));
        EXPECT_EQ(streamed.finished.error, whole.finished.error);
        EXPECT_TRUE(streamed.finished.flac == whole.finished.flac) << "FLAC bytes differ";
        EXPECT_EQ(streamed.log, whole.log) << "the same lines with the same numbers";
    }
}

TEST(EncodeWorker, NothingRecordedAndRecordersDroppedUnfinished) {
    EXPECT_EQ(finish(with_worker(48000, 2)).error, "No audio recorded");
    {
        // Dropped while its worker runs (a recording replaced without a stop): the worker ends at
        // once; a hang here fails the test by its timeout.
        AudioRecorder r = with_worker(48000, 2);
        r.samples->set(tone(48000 * 2, 2, 0.5f));
    }
    {
        // Dropped after its worker had encoded audio: the unfinished FLAC stream is discarded.
        AudioRecorder r = with_worker(48000, 2);
        r.samples->set(tone(48000 * 2, 2, 0.5f));
        EXPECT_TRUE(testing::eventually([&] { return r.worker->encoded.load() == 48000u * 2; }, 5s));
    }
}

}  // namespace
}  // namespace velmora_desktop::audio
