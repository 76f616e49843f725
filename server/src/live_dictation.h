#pragma once
// One live dictation: a recording whose FLAC arrives while the user is still speaking, as the body
// of one request. Each part is decoded as it comes; the pieces of the audio so far that no later
// audio is expected to change are recognised at once, on the same decoders and fair queue as
// uploads. When the body ends, the whole recording is cut as an upload would be, the pieces
// recognised already are reused where the cut agrees with them, only the rest (the tail) is
// recognised, and the answer is the same event stream as /transcribe/stream. So the text is the
// upload path's, and at the end only the last words wait for a decoder. Nothing is stored before
// the end, nor for a dictation that was abandoned or held no speech.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flac_stream_decoder.h"
#include "http.h"
#include "polish.h"
#include "segmenter.h"
#include "server.h"

namespace velmora_server {

struct LiveRequest {
    User user;
    std::string client;  // the client address
    Enhancement level = Enhancement::Standard;
    std::string requested_language;
    SegmenterOptions cuts;
    std::size_t max_samples = 0;
};

// How many leading `pieces` (segment() of `samples`) later audio is not expected to change: those
// that come out alike whether the recording goes on with room tone, with speech at once, or with
// one short word after a pause. `samples` is extended for the trials and given back as it was.
// `likely`, if given, receives the pieces after the settled ones as they would be if the recording
// went quiet now (the user has paused or stopped): those that end within the audio heard are worth
// recognising on a guess, before later audio settles them.
std::size_t settled_pieces(std::vector<std::int16_t>& samples, const std::vector<Piece>& pieces,
                           const SegmenterOptions& options, std::vector<Piece>* likely = nullptr);

class LiveDictation : public BodySink, public std::enable_shared_from_this<LiveDictation> {
public:
    // `on_end` is called once, when the body has ended or been abandoned (frees the token's slot).
    LiveDictation(Services& services, LiveRequest request, std::function<void()> on_end);
    ~LiveDictation() override;

    bool write(std::string_view bytes, Response& refusal) override;
    std::size_t held_bytes() const override;
    void abandon() override;
    // The body has ended: answers with the event stream (or an error).
    void answer(Response& res);

    struct Shared;  // what the decoder threads reach

private:
    void settle();
    // Queues `p` for recognition unless an early piece already covers exactly it; false when the
    // queue has no room.
    bool recognise_early(const Piece& p, bool guess);
    void end_receiving();

    Services& services_;
    LiveRequest request_;
    std::function<void()> on_end_;
    FlacStreamDecoder decoder_;
    std::vector<std::int16_t> samples_;
    std::size_t segmented_at_ = 0;  // samples at the last look for settled pieces
    std::size_t settled_end_ = 0;   // where the last settled piece ends
    // Samples at which a likely piece's audio will all have arrived: looked at again then.
    std::size_t guess_at_ = std::numeric_limits<std::size_t>::max();
    std::shared_ptr<Shared> shared_;
    std::chrono::steady_clock::time_point opened_;
};

}  // namespace velmora_server
