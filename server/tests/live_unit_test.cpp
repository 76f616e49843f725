// The live path's parts below the HTTP layer: decoding a FLAC stream that arrives in pieces, which
// pieces of a recording still arriving are settled, and a live dictation reusing what it recognised
// early.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "db.h"
#include "event_stream.h"
#include "flac_decode.h"
#include "live_dictation.h"
#include "live_support.h"
#include "store.h"
#include "transcription_queue.h"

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

// A live dictation on a queue whose recogniser answers "n<length of the piece in 10 ms frames>", so
// the text tells which stretch each word came from, and notes every recognition it makes.
class LiveDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_EQ(open_database(services_.db, dir_ + "/velmora.db"), "");
        user_ = create_anonymous_user(services_.db);
        services_.transcriptions = std::make_unique<TranscriptionQueue>(
            [this](const std::int16_t*, std::size_t count) -> Recognition {
                {
                    std::lock_guard lock(mutex_);
                    recognised_.push_back(count);
                }
                changed_.notify_all();
                return {name(count), ""};
            },
            2, 600);
    }
    void TearDown() override {
        services_.transcriptions.reset();
        remove_tree(dir_);
    }

    static std::string name(std::size_t count) { return "n" + std::to_string(count / 160); }

    std::shared_ptr<LiveDictation> open() {
        LiveRequest request;
        request.user = user_;
        request.client = "127.0.0.1";
        request.level = Enhancement::None;
        request.max_samples = 600 * kSampleRate;
        return std::make_shared<LiveDictation>(services_, std::move(request), [] {});
    }
    // Sends the header and frames [from, to) of `parts`.
    static void send(LiveDictation& live, const FlacParts& parts, std::size_t from, std::size_t to) {
        Response refusal;
        if (from == 0) ASSERT_TRUE(live.write(parts.header, refusal));
        for (std::size_t i = from; i < to; ++i) ASSERT_TRUE(live.write(parts.frames[i], refusal));
    }
    bool await_recognitions(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return recognised_.size() >= n; });
    }
    std::vector<std::size_t> recognised() {
        std::lock_guard lock(mutex_);
        return recognised_;
    }
    // The raw text of the answer.
    static std::string answer(LiveDictation& live) {
        Response res;
        live.answer(res);
        EXPECT_TRUE(res.stream) << res.status << " " << res.body;
        if (!res.stream) return "";
        std::string body, chunk;
        while (res.stream->wait_take(chunk, std::chrono::seconds(20)) == EventStream::Take::Data)
            body += chunk;
        const auto events = parse_events(body);
        EXPECT_GE(events.size(), 2u) << body;
        if (events.size() < 2) return "";
        return events[events.size() - 2].value("rawTranscript", "");
    }
    // What the whole recording's pieces give.
    static std::string expected(const std::vector<std::int16_t>& audio) {
        std::string text;
        for (const Piece& p : segment(audio)) text += (text.empty() ? "" : " ") + name(p.end - p.begin);
        return text;
    }

    std::string dir_;
    Services services_;
    User user_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> recognised_;
};

std::vector<std::int16_t> join(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(LiveDictationTest, APieceRecognisedOnAGuessBeforeItSettlesIsUsedAtTheEnd) {
    // The user stops speaking and lets go 0.8 s later: too soon for the last piece to settle
    // (a pause shorter than a second may still end it elsewhere), but it is recognised meanwhile.
    const auto audio = join({silence(0.5), voice(2.0), silence(0.8)});
    const FlacParts parts = flac_parts(audio);
    auto live = open();
    send(*live, parts, 0, parts.frames.size());
    ASSERT_TRUE(await_recognitions(1)) << "recognised before the end";
    EXPECT_EQ(answer(*live), expected(audio));
    EXPECT_EQ(recognised().size(), 1u) << "and not again at the end";
}

TEST_F(LiveDictationTest, AGuessWhoseStretchTheLaterAudioChangedIsNotUsed) {
    // A pause of 0.7 s: after half a second of it the first piece is guessed to end there; then
    // speech resumes, which moves its end to the middle of the pause.
    const auto audio = join({silence(0.5), voice(2.0), silence(0.7), voice(2.0), silence(0.8)});
    const FlacParts parts = flac_parts(audio);
    const std::size_t frame = 4096;  // samples per frame of the encoder's blocks
    const std::size_t heard = (static_cast<std::size_t>(3.2 * kSampleRate) / frame);  // before speech resumes
    auto live = open();
    send(*live, parts, 0, heard);
    ASSERT_TRUE(await_recognitions(1)) << "the guess is recognised before speech resumes";
    const std::size_t guess = recognised()[0];
    send(*live, parts, heard, parts.frames.size());
    const std::string text = answer(*live);
    EXPECT_EQ(text, expected(audio));
    EXPECT_EQ(text.find(name(guess) + " "), std::string::npos) << "the guess's own text is not used";
}

}  // namespace
}  // namespace velmora_server::test
