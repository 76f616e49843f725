#include "live_dictation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "crypto.h"
#include "http_util.h"
#include "log.h"
#include "sse.h"
#include "transcription_queue.h"
#include "transcription_stream.h"

namespace velmora_server {
namespace {

constexpr const char* kModelLanguage = "en";
constexpr std::size_t kSettleStep = kSampleRate * 3 / 10;  // look for settled pieces every 0.3 s of audio

std::int64_t ms_of(std::size_t samples) { return static_cast<std::int64_t>(samples / (kSampleRate / 1000)); }

// The quietest 300 ms heard so far: how the room sounds between words.
std::vector<std::int16_t> room_tone(const std::vector<std::int16_t>& s) {
    constexpr std::size_t kFrame = kSampleRate / 100, kWindow = 30;
    const std::size_t frames = s.size() / kFrame;
    if (frames < kWindow) return std::vector<std::int16_t>(kFrame, 0);
    std::vector<double> energy(frames);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < kFrame; ++i) energy[f] += double(s[f * kFrame + i]) * s[f * kFrame + i];
    double sum = 0;
    for (std::size_t f = 0; f < kWindow; ++f) sum += energy[f];
    double best = sum;
    std::size_t at = 0;
    for (std::size_t f = kWindow; f < frames; ++f) {
        sum += energy[f] - energy[f - kWindow];
        if (sum < best) best = sum, at = f + 1 - kWindow;
    }
    return {s.begin() + static_cast<std::ptrdiff_t>(at * kFrame),
            s.begin() + static_cast<std::ptrdiff_t>((at + kWindow) * kFrame)};
}

// Something speech-like over the room tone: a 150 Hz buzz with harmonics whose loudness rises and
// falls three times a second, never silent.
void add_voice(std::vector<std::int16_t>& out, std::size_t from, std::size_t count) {
    constexpr double kPi = 3.14159265358979;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / kSampleRate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * kPi * 3 * t);
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * kPi * 150 * h * t) / h;
        const double mixed = out[from + i] + 5000 * envelope * v;
        out[from + i] = static_cast<std::int16_t>(std::clamp(mixed, -32768.0, 32767.0));
    }
}

}  // namespace

std::size_t settled_pieces(std::vector<std::int16_t>& samples, const std::vector<Piece>& pieces,
                           const SegmenterOptions& options, std::vector<Piece>* likely) {
    if (likely) likely->clear();
    if (pieces.empty()) return 0;
    const std::size_t count = samples.size();
    const std::size_t future =
        std::max<std::size_t>(8 * kSampleRate, static_cast<std::size_t>(options.max_piece_ms) * 24);
    const std::vector<std::int16_t> tone = room_tone(samples);
    // The trials keep the quiet level of what was heard: eight seconds of made-up future would
    // otherwise set it (room tone lowers it, speech raises it), and over a real microphone's noise
    // floor every edge of a piece at a pause moves with it, so nothing would settle until the
    // recording was long enough to outweigh them.
    const double level = sound_level(samples, options);
    std::size_t settled = pieces.size();
    for (int trial = 0; trial < 3 && settled > 0; ++trial) {
        samples.resize(count + future);
        for (std::size_t i = 0; i < future; ++i) samples[count + i] = tone[i % tone.size()];
        if (trial == 1) add_voice(samples, count, future);                                  // speech at once
        if (trial == 2) add_voice(samples, count + kSampleRate / 4, kSampleRate * 3 / 10);  // one word
        const std::vector<Piece> then = segment(samples, options, level);
        std::size_t same = 0;
        while (same < settled && same < then.size() && then[same] == pieces[same]) ++same;
        settled = same;
        if (trial == 0 && likely) *likely = then;
    }
    samples.resize(count);
    if (likely)
        likely->erase(likely->begin(),
                      likely->begin() + static_cast<std::ptrdiff_t>(std::min(settled, likely->size())));
    return settled;
}

// Recognised pieces and the answer's assembly, shared with the decoder threads.
struct LiveDictation::Shared {
    enum class State { Waiting, Done, Failed, Dropped };
    struct Early {
        Piece piece;
        State state = State::Waiting;
        std::string text, error;
        long used_as = -1;  // its index among the final pieces, once the end has come
        // Recognised on a guess (the recording had gone quiet after it) before later audio settled
        // it; `superseded` once the audio since has given that stretch other bounds.
        bool guess = false;
        bool superseded = false;
        bool guessed = false;  // it was queued as a guess (whether or not it settled since)
    };

    std::mutex mutex;
    std::string user;
    std::vector<Early> early;  // pieces recognised while the audio arrives, in the order queued
    bool abandoned = false;    // the request went away before its end: everything is dropped
    // After the end: the final pieces' texts, delivered in order to `listener`.
    std::shared_ptr<StreamedTranscription> listener;
    bool started = false;
    std::vector<std::optional<std::string>> results;
    std::size_t next = 0;
    bool delivering = false;
    bool ended = false;
    bool gone = false;
    std::string failure;

    bool unwanted(const Early& e) const {
        return abandoned || (listener && e.used_as < 0) || (started && listener->gone()) ||
               (e.superseded && e.used_as < 0);
    }

    // The piece queued early for exactly this stretch that can still be used, preferring one
    // already recognised; null if none.
    Early* usable(const Piece& p) {
        Early* found = nullptr;
        for (Early& e : early) {
            if (!(e.piece == p)) continue;
            if (e.state == State::Done) return &e;
            if (e.state == State::Waiting && !e.superseded && !found) found = &e;
        }
        return found;
    }

    // Hands what is ready to the listener in order and ends it when nothing more can come. Called
    // with the lock held; the listener is called without it, by one thread at a time.
    void pump(std::unique_lock<std::mutex>& lock) {
        if (delivering || ended || !started) return;
        delivering = true;
        while (!ended) {
            if (!failure.empty() || gone) {
                ended = true;
                const std::string error = failure;
                lock.unlock();
                if (error.empty())
                    listener->abandoned();
                else
                    listener->failed(error);
                lock.lock();
                break;
            }
            if (next < results.size() && results[next]) {
                const std::size_t index = next++;
                std::string text = std::move(*results[index]);
                lock.unlock();
                const bool left = listener->gone();
                if (!left) listener->piece(index, text);
                lock.lock();
                gone = gone || left;
                continue;
            }
            if (next == results.size()) {
                ended = true;
                lock.unlock();
                listener->finished();
                lock.lock();
            }
            break;
        }
        delivering = false;
    }
};

namespace {

// A piece recognised while the audio still arrives.
class EarlyPiece : public JobListener {
public:
    EarlyPiece(std::shared_ptr<LiveDictation::Shared> shared, std::size_t index, std::size_t received)
        : shared_(std::move(shared)), index_(index), received_(received) {}
    bool gone() override {
        std::lock_guard lock(shared_->mutex);
        return shared_->unwanted(shared_->early[index_]);
    }
    bool speculative() override {
        std::lock_guard lock(shared_->mutex);
        const auto& e = shared_->early[index_];
        return e.guess && e.used_as < 0;
    }
    void piece(std::size_t, const std::string& text) override {
        end(LiveDictation::Shared::State::Done, text);
    }
    void finished() override {}
    void failed(const std::string& error) override { end(LiveDictation::Shared::State::Failed, error); }
    void abandoned() override { end(LiveDictation::Shared::State::Dropped, ""); }

private:
    void end(LiveDictation::Shared::State state, const std::string& text) {
        using State = LiveDictation::Shared::State;
        std::unique_lock lock(shared_->mutex);
        auto& e = shared_->early[index_];
        e.state = state;
        (state == State::Done ? e.text : e.error) = text;
        if (state == State::Done)
            log::server().info("event={} user={} index={} begin_ms={} end_ms={} received_ms={} ended={}",
                               e.guess ? "live_guess" : "live_piece", shared_->user, index_,
                               ms_of(e.piece.begin), ms_of(e.piece.end), ms_of(received_),
                               shared_->listener != nullptr);
        if (e.used_as < 0) return;
        const auto at = static_cast<std::size_t>(e.used_as);
        if (state == State::Done) shared_->results[at] = e.text;
        if (state == State::Failed) shared_->failure = e.error;
        if (state == State::Dropped) shared_->gone = true;
        shared_->pump(lock);
    }
    std::shared_ptr<LiveDictation::Shared> shared_;
    std::size_t index_;
    std::size_t received_;  // samples that had arrived when the piece was queued
};

// The pieces left to recognise when the end has come.
class TailPieces : public JobListener {
public:
    TailPieces(std::shared_ptr<LiveDictation::Shared> shared, std::vector<std::size_t> positions)
        : shared_(std::move(shared)), positions_(std::move(positions)) {}
    bool gone() override { return shared_->listener->gone(); }
    void piece(std::size_t index, const std::string& text) override {
        std::unique_lock lock(shared_->mutex);
        shared_->results[positions_[index]] = text;
        shared_->pump(lock);
    }
    void finished() override {}
    void failed(const std::string& error) override {
        std::unique_lock lock(shared_->mutex);
        shared_->failure = error;
        shared_->pump(lock);
    }
    void abandoned() override {
        std::unique_lock lock(shared_->mutex);
        shared_->gone = true;
        shared_->pump(lock);
    }

private:
    std::shared_ptr<LiveDictation::Shared> shared_;
    std::vector<std::size_t> positions_;  // of each tail piece among the final pieces
};

}  // namespace

LiveDictation::LiveDictation(Services& services, LiveRequest request, std::function<void()> on_end)
    : services_(services),
      request_(std::move(request)),
      on_end_(std::move(on_end)),
      decoder_(request_.max_samples),
      shared_(std::make_shared<Shared>()),
      opened_(std::chrono::steady_clock::now()) {
    shared_->user = request_.user.id;
}

LiveDictation::~LiveDictation() { end_receiving(); }

void LiveDictation::end_receiving() {
    if (auto f = std::move(on_end_)) {
        on_end_ = nullptr;
        f();
    }
}

std::size_t LiveDictation::held_bytes() const {
    return samples_.capacity() * sizeof(std::int16_t) + decoder_.held_bytes();
}

bool LiveDictation::write(std::string_view bytes, Response& refusal) {
    if (!decoder_.feed(bytes, samples_)) {
        send_error(refusal, 400, decoder_.error(), "INVALID_AUDIO");
        return false;
    }
    const std::size_t step = std::max(kSettleStep, samples_.size() / 100);
    if (samples_.size() >= segmented_at_ + step || samples_.size() >= guess_at_) settle();
    return true;
}

// Whether an early piece for `p` should give way: it overlaps `p` without being it.
static bool overlaps_other(const Piece& e, const Piece& p) {
    return !(e == p) && e.begin < p.end && p.begin < e.end;
}

void LiveDictation::settle() {
    segmented_at_ = samples_.size();
    const std::vector<Piece> pieces = segment(samples_, request_.cuts);
    std::vector<Piece> likely;
    const std::size_t settled = settled_pieces(samples_, pieces, request_.cuts, &likely);
    for (std::size_t k = 0; k < settled; ++k) {
        if (pieces[k].begin < settled_end_) continue;  // queued at an earlier look
        settled_end_ = pieces[k].end;
        if (!recognise_early(pieces[k], false)) return;
    }
    // Pieces that end where the user has gone quiet are recognised on a guess: if the audio that
    // follows leaves them as they are (a longer pause, or the release), the text is ready or on
    // its way when they settle or the body ends; if not, the guess is dropped or never used.
    guess_at_ = std::numeric_limits<std::size_t>::max();
    for (const Piece& p : likely) {
        // Only a piece that ends at a pause: where speech was cut without one, the cut moves with
        // the speech that follows, and each guess would be lost.
        if (p.to != Piece{}.to) continue;
        if (p.end > samples_.size()) {
            // Looked at again as soon as the audio reaches its end.
            guess_at_ = p.end;
            break;
        }
        if (!recognise_early(p, true)) return;
    }
}

bool LiveDictation::recognise_early(const Piece& p, bool guess) {
    std::size_t index = 0;
    bool queued = false, promoted = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (Shared::Early* e = shared_->usable(p)) {
            queued = true;
            if (!guess && e->guess) {
                // Guessed right: it is needed now, and goes ahead of other guesses.
                e->guess = false;
                promoted = e->state == Shared::State::Waiting;
                if (!promoted)
                    log::server().info("event=live_piece user={} index={} begin_ms={} end_ms={} guessed=1",
                                       shared_->user, e - shared_->early.data(), ms_of(p.begin),
                                       ms_of(p.end));
            }
        } else {
            for (Shared::Early& e : shared_->early)
                if (e.guess && overlaps_other(e.piece, p)) e.superseded = true;
            index = shared_->early.size();
            shared_->early.push_back(
                Shared::Early{p, Shared::State::Waiting, "", "", -1, guess, false, guess});
        }
    }
    if (queued) {
        // Outside the lock: the queue asks the pieces' listeners under its own.
        if (promoted) services_.transcriptions->reconsider();
        return true;
    }
    {
        auto audio = std::make_shared<const std::vector<std::int16_t>>(
            samples_.begin() + static_cast<std::ptrdiff_t>(p.begin),
            samples_.begin() + static_cast<std::ptrdiff_t>(p.end));
        // The piece alone, with the stretch whose words are its own (pieces cut inside speech
        // overlap their neighbours) counted from its start like its samples.
        Piece alone{0, p.end - p.begin};
        if (p.from > p.begin) alone.from = p.from - p.begin;
        if (p.to < p.end) alone.to = p.to - p.begin;
        QueuedJob job{audio,
                      {alone},
                      std::make_shared<EarlyPiece>(shared_, index, samples_.size()),
                      {request_.user.id, request_.client}};
        if (!services_.transcriptions->submit(std::move(job))) {
            // No room now: the piece is recognised with the tail instead.
            std::lock_guard lock(shared_->mutex);
            shared_->early[index].state = Shared::State::Dropped;
            return false;
        }
    }
    return true;
}

void LiveDictation::abandon() {
    end_receiving();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->abandoned || shared_->listener) return;
        shared_->abandoned = true;
    }
    log::server().info(
        "event=live_abandoned user={} remote={} audio_ms={} open_ms={}", request_.user.id, request_.client,
        ms_of(samples_.size()),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_)
            .count());
    std::vector<std::int16_t>().swap(samples_);
}

void LiveDictation::answer(Response& res) {
    end_receiving();
    const auto end = std::chrono::steady_clock::now();
    if (!decoder_.finish(samples_)) {
        abandon();
        send_error(res, 400, decoder_.error(), "INVALID_AUDIO");
        return;
    }
    // The whole recording is cut as an upload's would be; what was recognised early is kept
    // where a final piece is exactly an early one.
    const std::vector<Piece> pieces = segment(samples_, request_.cuts);
    auto events = std::make_shared<EventStream>();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");

    Transcription record;
    record.id = new_id();
    record.user_id = request_.user.id;
    record.language = kModelLanguage;
    record.requested_language = request_.requested_language;
    record.enhancement_level = enhancement_name(request_.level);
    record.audio_ms = ms_of(samples_.size());
    record.created_at = iso_now_ms();
    if (pieces.empty()) {
        // Nothing was said: nothing to store.
        {
            std::lock_guard lock(shared_->mutex);
            shared_->abandoned = true;
        }
        events->push(sse_frame(stt_done_event("", kModelLanguage)));
        events->push(sse_frame(done_event("", "", 0)));
        events->close();
        log::server().info("event=live_end user={} audio_ms={} pieces=0 early=0 ready=0 status=NO_SPEECH",
                           request_.user.id, record.audio_ms);
        res.stream = std::move(events);
        return;
    }

    // Counted against the account's day as an upload's audio is, once the length is known; what
    // was recognised early is dropped when the day's audio is used up.
    const std::optional<AudioCharge> charge = charge_audio(services_, request_.user.id, record.audio_ms, res);
    if (!charge) {
        std::lock_guard lock(shared_->mutex);
        shared_->abandoned = true;
        shared_->ended = true;
        return;
    }

    TranscriptionRequest request;
    request.record = std::move(record);
    request.level = request_.level;
    request.writing_style = request_.user.writing_style;
    request.pieces = pieces.size();
    request.start = end;
    auto listener = std::make_shared<StreamedTranscription>(services_.db, std::move(request), events);

    std::vector<Piece> tail;
    std::vector<std::size_t> positions;
    std::size_t early_count = 0, ready = 0, guesses = 0, guessed = 0;
    {
        std::lock_guard lock(shared_->mutex);
        for (const Shared::Early& e : shared_->early) {
            early_count += e.guess ? 0 : 1;
            guesses += e.guessed ? 1 : 0;
        }
        shared_->listener = listener;
        shared_->results.assign(pieces.size(), std::nullopt);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Only the early piece of exactly this stretch is the same recognition as an upload's.
            if (Shared::Early* e = shared_->usable(pieces[i])) {
                e->used_as = static_cast<long>(i);
                if (e->guessed) ++guessed;
                if (e->state == Shared::State::Done) {
                    shared_->results[i] = e->text;
                    ++ready;
                }
                continue;
            }
            tail.push_back(pieces[i]);
            positions.push_back(i);
        }
    }
    // Guesses in use are needed now; the rest leave the queue.
    services_.transcriptions->reconsider();
    log::server().info(
        "event=live_end user={} audio_ms={} pieces={} early={} ready={} tail={} receive_ms={} guesses={} "
        "guessed={}",
        request_.user.id, ms_of(samples_.size()), pieces.size(), early_count, ready, tail.size(),
        std::chrono::duration_cast<std::chrono::milliseconds>(end - opened_).count(), guesses, guessed);
    if (!tail.empty()) {
        auto audio = std::make_shared<const std::vector<std::int16_t>>(std::move(samples_));
        Admission why = Admission::Admitted;
        if (!services_.transcriptions->submit({audio,
                                               std::move(tail),
                                               std::make_shared<TailPieces>(shared_, std::move(positions)),
                                               {request_.user.id, request_.client}},
                                              &why)) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->abandoned = true;
                shared_->ended = true;
            }
            log::server().warn("event=transcription_busy user={} remote={} live=1 over={}", request_.user.id,
                               request_.client, admission_name(why));
            refund_audio(services_, *charge);
            res.stream.reset();
            send_error(res, 503,
                       "The speech service is busy with other recordings; please try again in a moment",
                       "SERVICE_BUSY");
            res.set_header("Retry-After", "5");
            return;
        }
    }
    std::vector<std::int16_t>().swap(samples_);
    {
        std::unique_lock lock(shared_->mutex);
        shared_->started = true;
        shared_->pump(lock);
    }
    res.stream = std::move(events);
}

}  // namespace velmora_server
