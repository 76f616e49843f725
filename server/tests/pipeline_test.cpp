// The transcription pipeline without HTTP: the segmenter's cuts, polishing word by word as
// pieces arrive, the decoder queue (order, fairness, bound, departed clients, failures) and the
// streamed events with the record they leave in a real store.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "db.h"
#include "event_stream.h"
#include "polish.h"
#include "segmenter.h"
#include "store.h"
#include "support.h"
#include "transcription_queue.h"
#include "transcription_stream.h"

namespace velmora_server {
namespace {

constexpr double kRate = kSampleRate;

// --- small audio fixtures ---------------------------------------------------------------------

using Samples = std::vector<std::int16_t>;

// Room tone: a faint hiss (about -75 dBFS).
Samples quiet(double seconds, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> hiss(-8, 8);
    Samples s(static_cast<std::size_t>(seconds * kRate));
    for (auto& x : s) x = static_cast<std::int16_t>(hiss(rng));
    return s;
}

using test::voice;

// Steady white noise at about -25 dBFS: a fan, not a voice.
Samples noise(double seconds) {
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0, 1800);
    Samples s(static_cast<std::size_t>(seconds * kRate));
    for (auto& x : s) x = static_cast<std::int16_t>(std::clamp(n(rng), -32000.0, 32000.0));
    return s;
}

Samples concat(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::size_t at(double seconds) { return static_cast<std::size_t>(std::lround(seconds * kRate)); }

// --- segmenter ----------------------------------------------------------------------------------

TEST(Segmenter, CutsFromFixtures) {
    // Defaults: 200 ms pauses cut, 500 ms context, pieces joined up to 1 s, at most 6 s (4 s the first).
    struct Case {
        const char* what;
        Samples audio;
        std::vector<Piece> want;
    } cases[] = {
        {"silence only", quiet(3), {}},
        {"nothing at all", {}, {}},
        {"steady noise", noise(3), {}},
        {"one word", concat({quiet(0.8), voice(0.4), quiet(0.8)}), {{at(0.3), at(1.7)}}},
        {"a click is not speech", concat({quiet(1), voice(0.05), quiet(1)}), {}},
        {"speech with long pauses",
         concat({quiet(0.3), voice(1.2), quiet(1.0), voice(1.5), quiet(2.0), voice(1.2), quiet(0.3)}),
         // 500 ms kept on each side of the speech, never past the middle of a pause; the middle of
         // a long pause is left out.
         {{at(0.0), at(2.0)}, {at(2.0), at(4.5)}, {at(5.5), at(7.5)}}},
        {"a short pause inside a word does not cut",
         concat({quiet(0.8), voice(0.6), quiet(0.1), voice(0.6), quiet(0.8)}),
         {{at(0.3), at(2.6)}}},
        {"short pieces join the next",
         concat({quiet(0.3), voice(0.3), quiet(0.4), voice(0.3), quiet(0.3)}),
         {{at(0.0), at(1.6)}}},
        // The first words wait for the first piece: it is not joined past 4 s (later ones may be).
        {"a short first piece does not join past the first limit",
         concat({quiet(0.3), voice(0.3), quiet(0.4), voice(3.5), quiet(0.8)}),
         {{at(0.0), at(0.8)}, {at(0.8), at(5.0)}}},
        {"a short later piece joins up to the usual limit",
         concat({quiet(0.3), voice(2.0), quiet(1.0), voice(0.3), quiet(0.3), voice(3.5), quiet(0.8)}),
         {{at(0.0), at(2.8)}, {at(2.8), at(7.9)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(segment(c.audio), c.want) << c.what;
}

TEST(Segmenter, SpeechWithoutPausesIsCutAtItsQuietestMomentsWithinTheLimit) {
    // 14 s without a pause and one deeper dip; the limit is 6 s (4 s for the first piece, so the
    // first words come from a short recognition) and a cut is looked for in the second half of
    // each stretch. Without the gap search and the overlap: the quietest moment is also where a
    // cut falls back to when no gap is in reach.
    struct Case {
        const char* what;
        double dip_at;
        int first_piece_ms;
        double first_cut;  // seconds; 0: at a trough between syllables
    } cases[] = {
        {"a dip within the first limit", 3.0, 4000, 3.0},
        {"a dip past the first limit is out of reach", 5.0, 4000, 0},
        {"without a first limit", 5.0, 0, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Samples audio = voice(14, c.dip_at);
        SegmenterOptions options;
        options.first_piece_ms = c.first_piece_ms;
        options.cut_gap_ms = options.cut_reach_ms = options.cut_overlap_ms = 0;
        const auto pieces = segment(audio, options);
        ASSERT_GE(pieces.size(), 3u);
        EXPECT_EQ(pieces.front().begin, 0u);
        EXPECT_EQ(pieces.back().end, audio.size());
        if (c.first_cut > 0) {
            EXPECT_NEAR(static_cast<double>(pieces[0].end) / kRate, c.first_cut, 0.03);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double length = static_cast<double>(pieces[i].end - pieces[i].begin) / kRate;
            const double limit = i == 0 && c.first_piece_ms > 0 ? c.first_piece_ms / 1000.0 : 6.0;
            EXPECT_LE(length, limit) << "piece " << i;
            if (i > 0) {
                EXPECT_EQ(pieces[i].begin, pieces[i - 1].end) << "nothing left out inside speech";
            }
            if (i + 1 < pieces.size()) {
                EXPECT_GE(length, limit / 2) << "piece " << i;
                const double cut = static_cast<double>(pieces[i].end) / kRate;
                if (std::abs(cut - c.dip_at) > 0.03) {
                    // Elsewhere the quietest moments are the troughs between syllables (every 1/3 s).
                    EXPECT_NEAR(cut * 3, std::round(cut * 3), 0.1) << "cut " << i << " at " << cut << " s";
                }
            }
        }
    }
}

// A voice without syllables: steady loudness, so the only quiet in it is what a case puts there.
Samples steady(double seconds) {
    Samples s(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 150 * static_cast<double>(i) / kRate));
    return s;
}

TEST(Segmenter, SpeechCutWithoutAPauseIsCutInItsLongestGapAndThePiecesOverlap) {
    // Defaults: a piece that must be cut inside speech is cut in the middle of its longest quiet gap
    // between half the limit and 1 s past it (the first piece's limit is 4 s; it starts at 0.5 s,
    // 500 ms before the speech), and both pieces run 800 ms past the cut.
    struct Case {
        const char* what;
        double gap_a, gap_b;  // seconds of quiet at 3.0 s and at 4.62 s (0: none)
        double cut_low, cut_high;
    } cases[] = {
        {"the longest gap in reach", 0.12, 0.06, 3.05, 3.07},
        {"a gap past the limit, within reach", 0, 0.06, 4.64, 4.66},
        {"no gap: the quietest moment within the limit", 0, 0, 2.5, 4.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Samples audio =
            concat({quiet(1.0), steady(2.0), c.gap_a > 0 ? quiet(c.gap_a) : steady(0.12), steady(1.5),
                    c.gap_b > 0 ? quiet(c.gap_b) : steady(0.06), steady(6.0), quiet(1.0)});
        const auto pieces = segment(audio);
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].begin, at(0.5));
        EXPECT_EQ(pieces[0].from, 0u);
        const std::size_t cut = pieces[0].to;
        EXPECT_GE(cut, at(c.cut_low));
        EXPECT_LE(cut, at(c.cut_high));
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].from, pieces[i - 1].to) << "each word goes to one piece or the other";
            EXPECT_EQ(pieces[i - 1].end, pieces[i - 1].to + at(0.8));
            EXPECT_EQ(pieces[i].begin, pieces[i].from - at(0.8));
            if (i + 1 < pieces.size()) EXPECT_LE(pieces[i].to - pieces[i].from, at(7.0)) << "piece " << i;
        }
        EXPECT_EQ(pieces.back().end, at(11.18)) << "500 ms after the speech";
        EXPECT_EQ(pieces.back().to, std::numeric_limits<std::size_t>::max());
    }
}

TEST(Segmenter, WordsOfOverlappingPiecesGoByTheirMiddle) {
    // Recognised words with their times in the piece (which starts at 1 s of the recording).
    Recognition r{"one two three four",
                  "",
                  {{"one", 0, at(0.4)},
                   {"two", at(0.5), at(1.1)},
                   {"three", at(1.2), at(1.6)},
                   {"four", at(1.7), at(2.0)}}};
    struct Case {
        const char* what;
        Piece piece;
        std::string want;
    } cases[] = {
        {"a piece of its own keeps every word", {at(1), at(3)}, "one two three four"},
        {"a piece cut at its end keeps the words whose middle is before the cut",
         {at(1), at(3), 0, at(2)},
         "one two"},
        {"a piece cut at its start keeps the words whose middle is at or after the cut",
         {at(1), at(3), at(2), std::numeric_limits<std::size_t>::max()},
         "three four"},
        {"a piece cut at both ends", {at(1), at(3), at(1.5), at(2.5)}, "two three"},
    };
    for (const auto& c : cases) EXPECT_EQ(piece_text(r, c.piece), c.want) << c.what;
}

// --- polishing as pieces arrive -----------------------------------------------------------------

TEST(PolishStream, TokensOfEverySplitRebuildThePolishedText) {
    const char* raws[] = {
        "um i think the the meeting is at nine",
        "what do you think i'm not sure",
        "we do not know if it is fine uh",
        "i am i am going to go",
        "uh um",
        "yeah okay let us go",
        "hello",
    };
    const char* styles[] = {"AUTO", "FORMAL", "INFORMAL", "CHEEKY"};
    for (const char* raw : raws) {
        const auto words = words_of(raw);
        for (Enhancement level :
             {Enhancement::None, Enhancement::Light, Enhancement::Standard, Enhancement::Heavy}) {
            for (const char* style : styles) {
                const std::string want = polish(raw, level, style);
                const auto want_tokens = split_tokens(want);
                // Every way of splitting the words into consecutive parts, empty parts included at the ends.
                for (unsigned mask = 0; mask < (1u << (words.size() - 1)); ++mask) {
                    std::vector<std::string> parts = {""};
                    for (std::size_t i = 0; i < words.size(); ++i) {
                        parts.back() += (parts.back().empty() ? "" : " ") + words[i];
                        if (i + 1 < words.size() && (mask >> i & 1)) parts.emplace_back();
                    }
                    parts.emplace_back();
                    PolishStream stream(level, style);
                    std::vector<std::string> tokens;
                    for (const auto& part : parts) {
                        auto got = stream.add(part);
                        tokens.insert(tokens.end(), got.begin(), got.end());
                    }
                    auto last = stream.finish();
                    tokens.insert(tokens.end(), last.begin(), last.end());
                    ASSERT_EQ(tokens, want_tokens)
                        << raw << " / " << enhancement_name(level) << " / " << style << " / split " << mask;
                }
            }
        }
    }
}

TEST(PolishStream, WordsLeaveAsSoonAsNoLaterWordCanChangeThem) {
    struct Case {
        Enhancement level;
        const char* style;
        const char* part;
        std::vector<std::string> now;  // tokens handed out by add(part)
    } cases[] = {
        {Enhancement::None, "AUTO", "one two three", {"one", " two", " three"}},
        // The newest word waits: it may end the sentence, or repeat in the next part.
        {Enhancement::Standard, "AUTO", "one two three", {"One", " two"}},
        // "do" may still become "don't" with a "not" that follows.
        {Enhancement::Heavy, "INFORMAL", "so we do", {"So"}},
        {Enhancement::Heavy, "FORMAL", "so we don't", {"So", " we", " do"}},
    };
    for (const auto& c : cases) {
        PolishStream stream(c.level, c.style);
        EXPECT_EQ(stream.add(c.part), c.now) << c.part << " / " << enhancement_name(c.level);
    }
}

// --- the decoder queue --------------------------------------------------------------------------

// Recordings whose pieces say which piece they are: sample 0 of piece i holds i, and the scripted
// recogniser answers "w<i>".
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;                       // piece numbers in the order recognition began
    std::map<int, std::shared_future<void>> gates;  // a piece waits for its gate before answering
    std::set<int> failing;

    TranscriptionQueue::RecognizeFn fn() {
        return [this](const std::int16_t* samples, std::size_t) -> Recognition {
            const int piece = samples[0];
            std::shared_future<void> gate;
            {
                std::lock_guard lock(mutex);
                started.push_back(piece);
                if (gates.count(piece)) gate = gates[piece];
            }
            changed.notify_all();
            if (gate.valid()) gate.wait();
            if (failing.count(piece)) return {"", "Speech recognition failed"};
            return {"w" + std::to_string(piece), ""};
        };
    }
    void wait_started(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started.size() >= n; });
    }
};

// `pieces` pieces of `seconds` each, numbered from `first`.
QueuedJob numbered_job(int first, int pieces, double seconds, std::shared_ptr<JobListener> listener) {
    const std::size_t length = at(seconds);
    auto samples = std::make_shared<Samples>(length * static_cast<std::size_t>(pieces), 0);
    QueuedJob job;
    for (int i = 0; i < pieces; ++i) {
        (*samples)[length * static_cast<std::size_t>(i)] = static_cast<std::int16_t>(first + i);
        job.pieces.push_back(
            {length * static_cast<std::size_t>(i), length * static_cast<std::size_t>(i + 1)});
    }
    job.samples = std::move(samples);
    job.listener = std::move(listener);
    return job;
}

struct Recorder : JobListener {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool ended = false;
    std::atomic<bool> leave{false};

    bool gone() override { return leave; }
    void piece(std::size_t index, const std::string& text) override {
        note("piece " + std::to_string(index) + " " + text, false);
    }
    void finished() override { note("finished", true); }
    void failed(const std::string& error) override { note("failed " + error, true); }
    void abandoned() override { note("abandoned", true); }
    void note(std::string call, bool end) {
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
            ended = ended || end;
        }
        changed.notify_all();
    }
    std::vector<std::string> wait_end() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended; });
        return calls;
    }
};

TEST(TranscriptionQueue, PiecesReachTheListenerInOrderWhateverOrderTheyFinishIn) {
    Script script;
    std::promise<void> release_first;
    script.gates[0] = release_first.get_future().share();
    TranscriptionQueue queue(script.fn(), 2, 600);
    auto listener = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(numbered_job(0, 4, 1.0, listener)));
    // Pieces 1..3 finish on the second decoder while piece 0 is held; nothing may be delivered.
    script.wait_started(4);
    {
        std::lock_guard lock(listener->mutex);
        EXPECT_TRUE(listener->calls.empty());
    }
    release_first.set_value();
    EXPECT_EQ(listener->wait_end(),
              (std::vector<std::string>{"piece 0 w0", "piece 1 w1", "piece 2 w2", "piece 3 w3", "finished"}));
    EXPECT_EQ(queue.active_jobs(), 0u);
    EXPECT_EQ(queue.queued_seconds(), 0.0);
}

TEST(TranscriptionQueue, OverlappingPiecesDeliverEachWordOnce) {
    // A recording with a word every 0.5 s (w0 at 0.0-0.4 s, w1 at 0.5-0.9 s, ...); the recogniser
    // hears the words that lie wholly within the samples it is given. Two pieces overlap by 1 s
    // around a cut at 2 s.
    auto samples = std::make_shared<Samples>(at(4), 0);
    const std::int16_t* base = samples->data();
    TranscriptionQueue queue(
        [base](const std::int16_t* from, std::size_t count) {
            const auto offset = static_cast<std::size_t>(from - base);
            Recognition r;
            for (int w = 0; w < 8; ++w) {
                const std::size_t begin = at(0.5 * w), end = at(0.5 * w + 0.4);
                if (begin < offset || end > offset + count) continue;
                r.text += (r.text.empty() ? "w" : " w") + std::to_string(w);
                r.words.push_back({"w" + std::to_string(w), begin - offset, end - offset});
            }
            return r;
        },
        2, 600);
    auto listener = std::make_shared<Recorder>();
    QueuedJob job;
    job.samples = samples;
    job.pieces = {{0, at(3), 0, at(2)}, {at(1), at(4), at(2), std::numeric_limits<std::size_t>::max()}};
    job.listener = listener;
    ASSERT_TRUE(queue.submit(std::move(job)));
    EXPECT_EQ(listener->wait_end(),
              (std::vector<std::string>{"piece 0 w0 w1 w2 w3", "piece 1 w4 w5 w6 w7", "finished"}));
}

TEST(TranscriptionQueue, AShortRecordingIsServedBeforeTheRestOfALongOne) {
    Script script;
    std::promise<void> release;
    script.gates[100] = release.get_future().share();
    TranscriptionQueue queue(script.fn(), 1, 600);
    auto long_one = std::make_shared<Recorder>();
    auto short_one = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(numbered_job(100, 5, 6.0, long_one)));
    script.wait_started(1);  // the decoder holds the long recording's first piece
    ASSERT_TRUE(queue.submit(numbered_job(200, 1, 3.0, short_one)));
    release.set_value();
    short_one->wait_end();
    long_one->wait_end();
    EXPECT_EQ(script.started, (std::vector<int>{100, 200, 101, 102, 103, 104}));
}

// A job recognised on a guess: it may turn out not to be needed.
struct Guess : Recorder {
    bool speculative() override { return true; }
};

TEST(TranscriptionQueue, GuessesWaitForNeededWorkAndNeverTakeEveryDecoder) {
    {
        SCOPED_TRACE("one decoder: a needed piece submitted after a guess goes first");
        Script script;
        std::promise<void> release;
        script.gates[0] = release.get_future().share();
        TranscriptionQueue queue(script.fn(), 1, 600);
        auto busy = std::make_shared<Recorder>();
        auto guess = std::make_shared<Guess>();
        auto needed = std::make_shared<Recorder>();
        ASSERT_TRUE(queue.submit(numbered_job(0, 1, 1.0, busy)));
        script.wait_started(1);
        ASSERT_TRUE(queue.submit(numbered_job(1, 1, 1.0, guess)));
        ASSERT_TRUE(queue.submit(numbered_job(2, 1, 1.0, needed)));
        release.set_value();
        EXPECT_EQ(guess->wait_end(), (std::vector<std::string>{"piece 0 w1", "finished"})) << "still done";
        needed->wait_end();
        EXPECT_EQ(script.started, (std::vector<int>{0, 2, 1}));
    }
    {
        SCOPED_TRACE("two decoders: while one decodes a guess, the other is kept for needed work");
        Script script;
        std::promise<void> release;
        script.gates[0] = release.get_future().share();
        TranscriptionQueue queue(script.fn(), 2, 600);
        auto first = std::make_shared<Guess>();
        auto second = std::make_shared<Guess>();
        auto needed = std::make_shared<Recorder>();
        ASSERT_TRUE(queue.submit(numbered_job(0, 1, 1.0, first)));
        script.wait_started(1);
        ASSERT_TRUE(queue.submit(numbered_job(1, 1, 1.0, second)));
        ASSERT_TRUE(queue.submit(numbered_job(2, 1, 1.0, needed)));
        needed->wait_end();
        EXPECT_EQ(script.started, (std::vector<int>{0, 2})) << "the second guess waits for the first";
        release.set_value();
        second->wait_end();
        EXPECT_EQ(script.started, (std::vector<int>{0, 2, 1}));
    }
}

TEST(TranscriptionQueue, ClientsAreServedInTurnHoweverManyRecordingsEachHasWaiting) {
    // Client A has two recordings waiting when client B sends one: B gets every other piece, not
    // one in three as it would if recordings rather than clients took turns.
    Script script;
    std::promise<void> release;
    script.gates[100] = release.get_future().share();
    TranscriptionQueue queue(script.fn(), 1, 600);
    auto job_of = [](int first, const char* account, const char* client, std::shared_ptr<Recorder> listener) {
        QueuedJob job = numbered_job(first, 3, 1.0, std::move(listener));
        job.owner = {account, client};
        return job;
    };
    const auto a1 = std::make_shared<Recorder>(), a2 = std::make_shared<Recorder>(),
               b = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(job_of(100, "alice", "10.0.0.1", a1)));
    script.wait_started(1);  // the decoder holds A's first piece
    ASSERT_TRUE(queue.submit(job_of(110, "alice", "10.0.0.1", a2)));
    ASSERT_TRUE(queue.submit(job_of(200, "bob", "10.0.0.2", b)));
    release.set_value();
    for (const auto& listener : {a1, a2, b}) listener->wait_end();
    EXPECT_EQ(script.started, (std::vector<int>{100, 200, 110, 201, 101, 202, 111, 102, 112}));
}

TEST(TranscriptionQueue, RefusesAudioBeyondItsBoundAndTakesItAgainOnceDone) {
    Script script;
    std::promise<void> release;
    script.gates[0] = release.get_future().share();
    TranscriptionQueue queue(script.fn(), 1, 20);
    auto first = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(numbered_job(0, 3, 6.0, first)));  // one piece out, 12 s waiting
    script.wait_started(1);
    EXPECT_DOUBLE_EQ(queue.queued_seconds(), 12.0);
    auto refused = std::make_shared<Recorder>();
    EXPECT_FALSE(queue.submit(numbered_job(10, 3, 3.0, refused)));  // 12 + 9 > 20
    auto fits = std::make_shared<Recorder>();
    EXPECT_TRUE(queue.submit(numbered_job(20, 2, 4.0, fits)));  // 12 + 8 = 20
    release.set_value();
    first->wait_end();
    fits->wait_end();
    EXPECT_TRUE(refused->calls.empty()) << "a refused job hears nothing";
    EXPECT_TRUE(queue.submit(numbered_job(10, 3, 3.0, refused)));
    refused->wait_end();
}

TEST(TranscriptionQueue, ARecordingWhoseClientHasGoneStopsTakingDecoders) {
    Script script;
    std::promise<void> release;
    script.gates[0] = release.get_future().share();
    TranscriptionQueue queue(script.fn(), 1, 600);
    auto listener = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(numbered_job(0, 10, 5.0, listener)));
    script.wait_started(1);
    listener->leave = true;
    release.set_value();
    EXPECT_EQ(listener->wait_end(), std::vector<std::string>{"abandoned"});
    EXPECT_EQ(script.started, std::vector<int>{0}) << "no piece recognised after the client left";
    EXPECT_EQ(queue.queued_seconds(), 0.0);
}

TEST(TranscriptionQueue, AFailingPieceEndsTheJobAndDropsTheRest) {
    Script script;
    script.failing = {2};
    TranscriptionQueue queue(script.fn(), 1, 600);
    auto listener = std::make_shared<Recorder>();
    ASSERT_TRUE(queue.submit(numbered_job(0, 5, 1.0, listener)));
    EXPECT_EQ(listener->wait_end(),
              (std::vector<std::string>{"piece 0 w0", "piece 1 w1", "failed Speech recognition failed"}));
    EXPECT_EQ(script.started, (std::vector<int>{0, 1, 2}));
}

// --- events and the stored record ---------------------------------------------------------------

class StreamedTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::make_temp_dir();
        ASSERT_EQ(open_database(db_, dir_ + "/velmora.db"), "");
        user_ = create_anonymous_user(db_);
    }
    void TearDown() override { test::remove_tree(dir_); }

    // Runs `pieces` numbered pieces through a queue into a StreamedTranscription and returns the
    // events the client would read.
    std::vector<nlohmann::json> run(Script& script, int pieces, Enhancement level) {
        TranscriptionRequest request;
        request.record.id = "t-" + std::to_string(++count_);
        request.record.user_id = user_.id;
        request.record.language = "en";
        request.record.requested_language = "en";
        request.record.enhancement_level = enhancement_name(level);
        request.record.created_at = "2026-12-16T00:00:00.000Z";
        request.level = level;
        request.pieces = static_cast<std::size_t>(pieces);
        request.start = std::chrono::steady_clock::now();
        auto events = std::make_shared<EventStream>();
        TranscriptionQueue queue(script.fn(), 2, 600);
        EXPECT_TRUE(queue.submit(
            numbered_job(0, pieces, 1.0, std::make_shared<StreamedTranscription>(db_, request, events))));
        std::string body, chunk;
        while (events->wait_take(chunk, std::chrono::seconds(10)) != EventStream::Take::Ended) body += chunk;
        return test::parse_events(body);
    }

    std::string dir_;
    Database db_;
    User user_;
    int count_ = 0;
};

TEST_F(StreamedTranscriptionTest, TokensArriveInOrderAndRebuildTheStoredPolishedText) {
    Script script;
    const auto events = run(script, 6, Enhancement::Standard);
    ASSERT_GE(events.size(), 3u);
    std::string typed;
    std::size_t i = 0;
    for (; i < events.size() && events[i]["type"] == "token"; ++i)
        typed += events[i]["token"].get<std::string>();
    EXPECT_EQ(typed, "W0 w1 w2 w3 w4 w5.");
    ASSERT_EQ(events.size(), i + 2);
    EXPECT_EQ(events[i]["type"], "stt_done");
    EXPECT_EQ(events[i]["rawTranscript"], "w0 w1 w2 w3 w4 w5");
    EXPECT_EQ(events[i + 1]["type"], "done");
    EXPECT_EQ(events[i + 1]["polishedText"], typed);
    const auto stored = list_transcriptions(db_, user_.id, 10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, events[i + 1]["id"]);
    EXPECT_EQ(stored[0].status, "COMPLETED");
    EXPECT_EQ(stored[0].polished_text, typed);
    EXPECT_EQ(stored[0].raw_transcript, "w0 w1 w2 w3 w4 w5");
}

TEST_F(StreamedTranscriptionTest, AFailingPieceEndsTheStreamWithAnErrorAndAFailedRecord) {
    Script script;
    script.failing = {3};
    const auto events = run(script, 6, Enhancement::None);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "error");
    EXPECT_EQ(events.back()["message"], "Speech recognition failed");
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i]["type"], "token") << "no done, no stt_done";
    const auto stored = list_transcriptions(db_, user_.id, 10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "FAILED");
}

TEST_F(StreamedTranscriptionTest, AStoreErrorEndsTheStreamWithAnError) {
    exec(db_, "DROP TABLE transcriptions");
    Script script;
    const auto events = run(script, 2, Enhancement::Light);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "error");
    EXPECT_EQ(events.back()["message"], "The transcription could not be saved; please try again");
    for (const auto& e : events) EXPECT_NE(e["type"], "done");
}

}  // namespace
}  // namespace velmora_server
