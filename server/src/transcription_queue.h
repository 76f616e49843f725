#pragma once
// Recognises the pieces of many recordings on a fixed set of decoder threads. Each recording is a
// job of one owner (account and client address). Clients are served in turn: a free decoder takes a
// piece of the client served least recently, and of that client's jobs the one that has had the
// least audio handed out so far, so a short recording that arrives behind a long one starts at once,
// long recordings share the decoders instead of taking turns, and one client's backlog does not
// hold up another's. A job's results reach its listener in piece order even when several decoders
// work on it. The audio waiting for a decoder is bounded in all, per account and per client address
// (FairShares): a job that would pass a bound is refused, and the caller answers "busy".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fair_share.h"
#include "recognizer.h"
#include "segmenter.h"

namespace velmora_server {

// What a job tells its owner. Calls come from decoder threads, one at a time per job, and end
// with exactly one of finished(), failed() or abandoned().
class JobListener {
public:
    virtual ~JobListener() = default;
    // Asked before each piece (and while the job waits): true drops the rest of the job.
    virtual bool gone() = 0;
    // The text of the next piece in order ("" when it held no words).
    virtual void piece(std::size_t index, const std::string& text) = 0;
    virtual void finished() = 0;                        // every piece delivered
    virtual void failed(const std::string& error) = 0;  // a piece failed; the rest were dropped
    virtual void abandoned() = 0;                       // gone() said so; nothing was delivered since
    // Asked, with the queue's lock held, when a decoder looks for work: true while the job is only
    // a guess at work that may be needed (a piece decoded before it is known to be final). A guess
    // takes a decoder only when no other job has a piece waiting, and guesses keep at most all but
    // one of several decoders, so that work that is needed is never held up by guesses alone.
    virtual bool speculative() { return false; }
};

// The words a piece's recognition contributes: all of them, or for pieces that overlap their
// neighbours at a cut inside speech, those whose middle lies in the piece's own stretch.
std::string piece_text(const Recognition& r, const Piece& piece);

struct QueuedJob {
    std::shared_ptr<const std::vector<std::int16_t>> samples;  // 16 kHz mono
    std::vector<Piece> pieces;
    std::shared_ptr<JobListener> listener;
    Owner owner;
};

// The bounds on waiting audio, in seconds (0: none of that kind).
struct QueueBounds {
    double total = 600;
    double per_account = 0;
    double per_client = 0;
};

class TranscriptionQueue {
public:
    using RecognizeFn = std::function<Recognition(const std::int16_t* samples, std::size_t count)>;

    // `decoders` threads call `recognize`; at most `max_queued_seconds` of audio may wait for them.
    TranscriptionQueue(RecognizeFn recognize, int decoders, double max_queued_seconds);
    TranscriptionQueue(RecognizeFn recognize, int decoders, QueueBounds bounds);
    // Stops taking jobs, lets the decoders finish every job already taken, then joins them.
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // False when the job's audio does not fit a bound (or the queue is stopping; `why` says which):
    // nothing is called on the listener then. A job without pieces finishes at once, on this thread.
    bool submit(QueuedJob job, Admission* why = nullptr);

    // Decoders look again at what waits: a job's listener has stopped being speculative(). Not to
    // be called while holding a lock that a listener's calls take.
    void reconsider();

    double queued_seconds() const;  // audio not yet handed to a decoder
    std::size_t active_jobs() const;

private:
    struct Job;
    struct State;
    void work();
    std::unique_ptr<State> state_;
};

}  // namespace velmora_server
