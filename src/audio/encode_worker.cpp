#include "audio/encode_worker.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/log.h"

namespace velmora_desktop::audio {

namespace {

// At most this many values are copied at a time, so a worker that fell behind catches up in
// pieces instead of holding the capture callback off the list for one long copy.
constexpr std::size_t kMaxCopy = 1u << 18;

// Copies the values from `from` on (at most kMaxCopy) into `piece`. The list only grows while the
// worker runs, so its size is read first and the copy made without allocating under the lock.
void copy_new(SampleList& samples, std::size_t from, std::vector<float>& piece) {
    const std::size_t end = samples.with([](const std::vector<float>& list) { return list.size(); });
    piece.resize(end > from ? std::min(end - from, kMaxCopy) : 0);
    if (piece.empty()) return;
    samples.with([&](const std::vector<float>& list) {
        std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(from), piece.size(), piece.begin());
    });
}

void run(EncodeWorker& w) {
    std::vector<float> piece;
    try {
        for (;;) {
            EncodeWorker::Mode mode;
            {
                std::unique_lock lock(w.mutex);
                w.wake.wait_for(lock, kEncodePeriod, [&] { return w.mode != EncodeWorker::Mode::Running; });
                mode = w.mode;
            }
            if (mode == EncodeWorker::Mode::Abandon) return;
            do {
                copy_new(*w.samples, w.encoder.samples(), piece);
                w.encoder.add(piece);
                w.encoded.store(w.encoder.samples());
            } while (piece.size() == kMaxCopy);
            if (mode == EncodeWorker::Mode::CatchUpAndStop) return;
        }
    } catch (const std::exception& e) {
        // Out of memory halfway through a piece: finish encodes the recording from the list instead.
        log::audio().warn("Encoding while recording stopped: {}", e.what());
        w.failed = true;
    }
}

}  // namespace

EncodeWorker::EncodeWorker(std::shared_ptr<SampleList> list, std::uint32_t rate, std::uint16_t channels,
                           EncodedSink sink)
    : samples(std::move(list)), encoder(rate, channels, std::move(sink)) {
    thread = std::thread(run, std::ref(*this));
}

EncodeWorker::~EncodeWorker() {
    if (!thread.joinable()) return;
    {
        std::lock_guard lock(mutex);
        mode = Mode::Abandon;
    }
    wake.notify_one();
    thread.join();
}

std::optional<RecordingEncoder> stop_encode_worker(EncodeWorker& worker) {
    {
        std::lock_guard lock(worker.mutex);
        worker.mode = EncodeWorker::Mode::CatchUpAndStop;
    }
    worker.wake.notify_one();
    worker.thread.join();
    if (worker.failed) return std::nullopt;
    return std::move(worker.encoder);
}

}  // namespace velmora_desktop::audio
