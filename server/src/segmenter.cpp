#include "segmenter.h"

#include <algorithm>
#include <cmath>

namespace velmora_server {
namespace {

constexpr std::size_t kFrame = kSampleRate / 100;  // 10 ms

struct Span {
    std::size_t begin = 0;  // frames
    std::size_t end = 0;
    bool cut_inside = false;  // ends where speech was cut without a pause
};

std::vector<double> frame_levels(const std::int16_t* samples, std::size_t count) {
    std::vector<double> levels;
    for (std::size_t at = 0; at < count; at += kFrame) {
        const std::size_t n = std::min(kFrame, count - at);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[at + i]) * samples[at + i];
        levels.push_back(10 *
                         std::log10(std::max(sum / static_cast<double>(n) / (32768.0 * 32768.0), 1e-12)));
    }
    return levels;
}

// Above this level a frame is sound: the quietest 5 % of the recording tell how quiet the room is.
double sound_threshold(const std::vector<double>& levels, const SegmenterOptions& o) {
    std::vector<double> sorted = levels;
    const std::size_t nth = sorted.size() / 20;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(nth), sorted.end());
    return std::max(sorted[nth] + o.speech_margin_db, o.speech_floor_dbfs);
}

// Stretches of sound: loud frames whose gaps are shorter than a pause, each with enough loud
// frames to be more than a click.
std::vector<Span> sound_spans(const std::vector<double>& levels, double threshold,
                              const SegmenterOptions& o) {
    const std::size_t min_pause = static_cast<std::size_t>(o.min_pause_ms) / 10;
    const std::size_t min_speech = static_cast<std::size_t>(o.min_speech_ms) / 10;

    std::vector<Span> spans;
    std::size_t loud_in_span = 0;
    auto close = [&] {
        if (!spans.empty() && loud_in_span < min_speech) spans.pop_back();
        loud_in_span = 0;
    };
    for (std::size_t f = 0; f < levels.size(); ++f) {
        if (levels[f] < threshold) continue;
        if (spans.empty() || f - spans.back().end >= min_pause) {
            close();
            spans.push_back({f, f + 1});
        }
        spans.back().end = f + 1;
        ++loud_in_span;
    }
    close();
    return spans;
}

struct Cutter {
    const std::vector<double>& levels;
    double threshold;
    std::size_t gap;    // frames; 0: no gap search
    std::size_t reach;  // frames past the limit

    // Where to cut speech that starts at `begin` and runs past `max_frames` (ending at `end`).
    std::size_t operator()(std::size_t begin, std::size_t end, std::size_t max_frames) const {
        if (gap > 0) {
            // The longest quiet gap between half the limit and the limit plus the reach (the later of
            // equals, so pieces keep their context); its middle is the cut.
            const std::size_t low = begin + max_frames / 2;
            const std::size_t high = std::min(end, begin + max_frames + reach);
            std::size_t best = 0, best_length = 0;
            for (std::size_t f = low; f < high;) {
                if (levels[f] >= threshold) {
                    ++f;
                    continue;
                }
                std::size_t run_end = f;
                while (run_end < high && levels[run_end] < threshold) ++run_end;
                if (run_end - f >= best_length) {
                    best_length = run_end - f;
                    best = (f + run_end) / 2;
                }
                f = run_end;
            }
            if (best_length >= gap) return best;
        }
        return quietest(begin, max_frames);
    }

    // The middle of the quietest 50 ms, looking no earlier than half the limit so pieces stay long
    // enough to carry context.
    std::size_t quietest(std::size_t begin, std::size_t max_frames) const {
        std::size_t best = begin + max_frames;
        double best_level = 1e9;
        for (std::size_t f = begin + max_frames / 2; f + 5 <= begin + max_frames; ++f) {
            double sum = 0;
            for (std::size_t k = 0; k < 5; ++k) sum += std::pow(10.0, levels[f + k] / 10);
            if (sum < best_level) {
                best_level = sum;
                best = f + 2;  // the middle of the window
            }
        }
        return best;
    }

    // Cuts a span longer than the limit at a cut of each stretch that reaches it.
    void split_long(const Span& span, std::size_t max_frames, std::vector<Span>& out) const {
        std::size_t begin = span.begin;
        while (span.end - begin > max_frames + reach) {
            const std::size_t cut = (*this)(begin, span.end, max_frames);
            out.push_back({begin, cut, true});
            begin = cut;
        }
        out.push_back({begin, span.end});
    }
};

std::vector<Piece> cut(const std::vector<double>& levels, double threshold, std::size_t count,
                       const SegmenterOptions& o) {
    const std::vector<Span> spans = sound_spans(levels, threshold, o);
    const std::size_t frames = levels.size();
    const std::size_t context = static_cast<std::size_t>(o.context_ms) / 10;
    const std::size_t min_piece = static_cast<std::size_t>(o.min_piece_ms) / 10;
    const std::size_t max_piece = std::max<std::size_t>(static_cast<std::size_t>(o.max_piece_ms) / 10, 20);
    const std::size_t first_max =
        o.first_piece_ms > 0
            ? std::clamp<std::size_t>(static_cast<std::size_t>(o.first_piece_ms) / 10, 20, max_piece)
            : max_piece;

    // Each stretch with its context, never past the middle of the pause to its neighbours.
    std::vector<Span> padded;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::size_t low = i == 0 ? 0 : (spans[i - 1].end + spans[i].begin) / 2;
        const std::size_t high = i + 1 == spans.size() ? frames : (spans[i].end + spans[i + 1].begin) / 2;
        padded.push_back({std::max(low, spans[i].begin >= context ? spans[i].begin - context : 0),
                          std::min(high, spans[i].end + context)});
    }

    // A short piece joins the next one (pause included) while the two fit the limit.
    std::vector<Span> joined;
    for (const Span& span : padded) {
        if (!joined.empty() && joined.back().end - joined.back().begin < min_piece &&
            span.end - joined.back().begin <= (joined.size() == 1 ? first_max : max_piece)) {
            joined.back().end = span.end;
        } else {
            joined.push_back(span);
        }
    }

    const Cutter cutter{levels, threshold, static_cast<std::size_t>(std::max(o.cut_gap_ms, 0)) / 10,
                        static_cast<std::size_t>(std::max(o.cut_reach_ms, 0)) / 10};
    // The first piece is held to its own limit; what its stretch has left goes on under the usual one.
    std::vector<Span> limited;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        Span span = joined[i];
        if (i == 0 && span.end - span.begin > first_max + cutter.reach) {
            const std::size_t cut = cutter(span.begin, span.end, first_max);
            limited.push_back({span.begin, cut, true});
            span.begin = cut;
        }
        cutter.split_long(span, max_piece, limited);
    }

    // Where speech was cut, both pieces run on past the cut by the overlap and keep the words on
    // their own side of it.
    const std::size_t overlap =
        static_cast<std::size_t>(std::max(o.cut_overlap_ms, 0)) * (kSampleRate / 1000);
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < limited.size(); ++i) {
        const Span& span = limited[i];
        Piece piece{span.begin * kFrame, std::min(count, span.end * kFrame)};
        if (overlap > 0 && i > 0 && limited[i - 1].cut_inside) {
            piece.from = piece.begin;
            piece.begin -= std::min(piece.begin, overlap);
        }
        if (overlap > 0 && span.cut_inside) {
            piece.to = piece.end;
            piece.end = std::min(count, piece.end + overlap);
        }
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace

std::vector<Piece> segment(const std::int16_t* samples, std::size_t count, const SegmenterOptions& o) {
    if (count == 0) return {};
    const std::vector<double> levels = frame_levels(samples, count);
    return cut(levels, sound_threshold(levels, o), count, o);
}

double sound_level(const std::vector<std::int16_t>& samples, const SegmenterOptions& o) {
    if (samples.empty()) return o.speech_floor_dbfs;
    return sound_threshold(frame_levels(samples.data(), samples.size()), o);
}

std::vector<Piece> segment(const std::vector<std::int16_t>& samples, const SegmenterOptions& o,
                           double sound_level) {
    if (samples.empty()) return {};
    return cut(frame_levels(samples.data(), samples.size()), sound_level, samples.size(), o);
}

}  // namespace velmora_server
