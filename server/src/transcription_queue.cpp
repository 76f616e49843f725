#include "transcription_queue.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "log.h"

namespace velmora_server {
namespace {

// The recording's own audio in a piece: pieces cut inside speech run on past the cut into their
// neighbours, and counting that twice refused a long recording without pauses its own length of
// room (a recording as long as an account's share never fitted).
double seconds_of(const Piece& p) {
    const std::size_t from = std::max(p.begin, p.from);
    const std::size_t to = std::min(p.end, p.to);
    return to > from ? static_cast<double>(to - from) / kSampleRate : 0.0;
}

}  // namespace

std::string piece_text(const Recognition& r, const Piece& piece) {
    if (piece.from <= piece.begin && piece.to >= piece.end) return r.text;
    return words_between(
        r, piece.from > piece.begin ? piece.from - piece.begin : 0,
        piece.to < piece.end ? piece.to - piece.begin : std::numeric_limits<std::size_t>::max());
}

struct TranscriptionQueue::Job {
    enum class Status { Running, Failed, Abandoned };
    QueuedJob work;
    std::uint64_t order = 0;     // submission order, for ties
    std::size_t next_piece = 0;  // the next to hand to a decoder
    double handed_seconds = 0;   // audio handed out so far: the fair-share measure
    std::size_t in_flight = 0;
    std::vector<std::optional<std::string>> results;  // recognised, not yet delivered
    std::size_t next_delivery = 0;
    bool delivering = false;  // one thread at a time talks to the listener
    bool ended = false;
    Status status = Status::Running;
    std::string error;
};

struct TranscriptionQueue::State {
    explicit State(QueueBounds b) : shares(b.total, b.per_account, b.per_client) {}
    RecognizeFn recognize;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::list<std::shared_ptr<Job>> jobs;  // not yet ended
    FairShares shares;                     // the audio waiting, by owner
    bool stopping = false;
    std::uint64_t submitted = 0;
    std::size_t decoders = 1;
    std::size_t guesses_in_flight = 0;  // pieces of speculative jobs being decoded
    std::vector<std::thread> threads;

    // Hands out nothing more of `job` (its waiting audio leaves the queue).
    void drop(Job& job) {
        for (; job.next_piece < job.work.pieces.size(); ++job.next_piece)
            shares.release(job.work.owner, seconds_of(job.work.pieces[job.next_piece]));
    }

    // Jobs whose client has gone leave the queue: their waiting audio is dropped, and they end
    // once their pieces in flight are back. Called with the lock held; may release it.
    void leave_gone(std::unique_lock<std::mutex>& lock) {
        for (auto it = jobs.begin(); it != jobs.end();) {
            auto job = *it++;
            if (job->status != Job::Status::Running || job->next_piece == job->work.pieces.size()) continue;
            bool gone = false;
            try {
                gone = job->work.listener->gone();
            } catch (const std::exception&) {
                gone = true;
            }
            if (!gone) continue;
            job->status = Job::Status::Abandoned;
            drop(*job);
            pump(lock, job);  // may unlock: restart the walk
            it = jobs.begin();
        }
    }

    // Delivers what is ready in order and ends the job when nothing more can come. Called with
    // the lock held; the listener is called without it.
    void pump(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
        if (job->delivering) return;  // that thread will see what we added
        job->delivering = true;
        JobListener& listener = *job->work.listener;
        while (true) {
            if (job->status == Job::Status::Running && job->next_delivery < job->results.size() &&
                job->results[job->next_delivery]) {
                const std::size_t index = job->next_delivery++;
                std::string text = std::move(*job->results[index]);
                job->results[index].reset();
                lock.unlock();
                bool gone = false;
                std::string failure;
                try {
                    gone = listener.gone();
                    if (!gone) listener.piece(index, text);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                lock.lock();
                if (job->status == Job::Status::Running && (gone || !failure.empty())) {
                    job->status = gone ? Job::Status::Abandoned : Job::Status::Failed;
                    job->error = "Transcription failed";
                    if (!failure.empty())
                        log::server().error("event=transcription_error error=\"{}\"", failure);
                    drop(*job);
                }
                continue;
            }
            const bool all_delivered = job->next_delivery == job->results.size();
            if (!job->ended && job->in_flight == 0 &&
                (job->status != Job::Status::Running || all_delivered)) {
                job->ended = true;
                jobs.remove(job);
                const Job::Status status = job->status;
                const std::string error = job->error;
                lock.unlock();
                try {
                    if (status == Job::Status::Running) listener.finished();
                    if (status == Job::Status::Failed) listener.failed(error);
                    if (status == Job::Status::Abandoned) listener.abandoned();
                } catch (const std::exception& e) {
                    log::server().error("event=transcription_error error=\"{}\"", e.what());
                }
                lock.lock();
            }
            break;
        }
        job->delivering = false;
        wake.notify_all();  // a stopping queue waits for the last jobs to end
    }
};

TranscriptionQueue::TranscriptionQueue(RecognizeFn recognize, int decoders, double max_queued_seconds)
    : TranscriptionQueue(std::move(recognize), decoders, QueueBounds{max_queued_seconds, 0, 0}) {}

TranscriptionQueue::TranscriptionQueue(RecognizeFn recognize, int decoders, QueueBounds bounds)
    : state_(std::make_unique<State>(bounds)) {
    state_->recognize = std::move(recognize);
    state_->decoders = static_cast<std::size_t>(std::max(1, decoders));
    for (int i = 0; i < std::max(1, decoders); ++i) state_->threads.emplace_back([this] { work(); });
}

TranscriptionQueue::~TranscriptionQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (auto& t : state_->threads) t.join();
}

bool TranscriptionQueue::submit(QueuedJob work, Admission* why) {
    Admission ignored;
    Admission& outcome = why ? *why : ignored;
    outcome = Admission::Stopping;
    auto job = std::make_shared<Job>();
    double seconds = 0;
    for (const Piece& p : work.pieces) seconds += seconds_of(p);
    job->results.resize(work.pieces.size());
    job->work = std::move(work);
    if (job->work.pieces.empty()) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return false;
        }
        outcome = Admission::Admitted;
        job->work.listener->finished();
        return true;
    }
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stopping) return false;
        outcome = state_->shares.admit(job->work.owner, seconds);
        // Audio waiting for a client that has gone does not hold a place.
        if (outcome != Admission::Admitted) {
            state_->leave_gone(lock);
            if (state_->stopping) return false;
            outcome = state_->shares.admit(job->work.owner, seconds);
        }
        if (outcome != Admission::Admitted) return false;
        job->order = state_->submitted++;
        state_->jobs.push_back(job);
    }
    state_->wake.notify_all();
    return true;
}

double TranscriptionQueue::queued_seconds() const {
    std::lock_guard lock(state_->mutex);
    return state_->shares.held();
}

std::size_t TranscriptionQueue::active_jobs() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs.size();
}

void TranscriptionQueue::reconsider() {
    // Through the lock, so that a decoder between its look and its wait does not miss the call.
    { std::lock_guard lock(state_->mutex); }
    state_->wake.notify_all();
}

void TranscriptionQueue::work() {
    State& s = *state_;
    const std::size_t guess_decoders = std::max<std::size_t>(s.decoders, 2) - 1;
    std::unique_lock lock(s.mutex);
    while (true) {
        s.leave_gone(lock);  // before they take a decoder
        std::shared_ptr<Job> pick;
        bool pick_guess = false;
        for (const auto& job : s.jobs) {
            if (job->status != Job::Status::Running || job->next_piece == job->work.pieces.size()) continue;
            bool guess = false;
            try {
                guess = job->work.listener->speculative();
            } catch (const std::exception&) {
            }
            if (guess && s.guesses_in_flight >= guess_decoders) continue;
            // Work that is needed before guesses; then the client served least recently; of its
            // jobs, the one given least so far.
            const auto key = [&s](const Job& j, bool g) {
                return std::make_tuple(g, s.shares.turn(j.work.owner.client), j.handed_seconds, j.order);
            };
            if (!pick || key(*job, guess) < key(*pick, pick_guess)) pick = job, pick_guess = guess;
        }
        if (!pick) {
            if (s.stopping) {
                // Other decoders may still be finishing pieces; their jobs end on their threads.
                return;
            }
            s.wake.wait(lock);
            continue;
        }
        const std::size_t index = pick->next_piece++;
        const Piece piece = pick->work.pieces[index];
        pick->handed_seconds += seconds_of(piece);
        s.shares.release(pick->work.owner, seconds_of(piece));
        s.shares.served(pick->work.owner.client);
        ++pick->in_flight;
        if (pick_guess) ++s.guesses_in_flight;
        lock.unlock();

        Recognition r;
        try {
            r = s.recognize(pick->work.samples->data() + piece.begin, piece.end - piece.begin);
            if (r.error.empty()) r.text = piece_text(r, piece);
        } catch (const std::exception& e) {
            r.error = "Speech recognition failed";
            log::server().error("event=recognition_error error=\"{}\"", e.what());
        }

        lock.lock();
        --pick->in_flight;
        if (pick_guess) --s.guesses_in_flight;
        if (pick->status == Job::Status::Running) {
            if (!r.error.empty()) {
                pick->status = Job::Status::Failed;
                pick->error = r.error;
                s.drop(*pick);
            } else {
                pick->results[index] = std::move(r.text);
            }
        }
        s.pump(lock, pick);
    }
}

}  // namespace velmora_server
