#pragma once
// Splits a recording at its pauses so the pieces can be recognised side by side. Works on the
// whole recording at once (uploads arrive complete): frame energies in 10 ms steps, a quiet
// level from the recording's own quietest frames, cuts inside pauses with a little context kept
// on either side so no word loses its edges, long silences left out, and speech that runs past the
// length limit cut in its longest quiet gap near the limit (or else at its quietest moment), the
// two pieces overlapping there so that the word a cut lands in is heard whole by both; each keeps
// the words on its own side of the cut (Piece::from/to).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora_server {

struct SegmenterOptions {
    int min_pause_ms = 200;          // a quiet stretch at least this long may end a piece
    int context_ms = 500;            // kept before and after speech at every cut (the decoder needs
                                     // some quiet around words: 150 ms cost two words in 113)
    int min_piece_ms = 1000;         // shorter pieces are joined to the next when the limit allows
    int max_piece_ms = 6000;         // longer speech is cut at its quietest 50 ms
    int first_piece_ms = 4000;       // the same for the first piece, whose recognition the first
                                     // words wait for (0: as max_piece_ms)
    int min_speech_ms = 100;         // less loud sound than this in a stretch counts as noise (clicks)
    double speech_margin_db = 15;    // louder than the quiet level by this much is sound
    double speech_floor_dbfs = -55;  // never sound below this level, however quiet the recording
    int cut_gap_ms = 30;             // speech cut at the limit is cut in its longest quiet gap at least
                                     // this long (0: at its quietest 50 ms)
    int cut_reach_ms = 1000;         // how far past the limit a piece may run to reach such a gap
    int cut_overlap_ms = 800;        // pieces cut inside speech each run this far past the cut, and
                                     // the words of the overlap go by their middle (Piece::from/to)
};

struct Piece {
    std::size_t begin = 0;  // first sample
    std::size_t end = 0;    // one past the last sample
    // The piece's own words are those whose middle lies in [from, to) (samples of the recording);
    // only pieces that overlap at a cut inside speech narrow it.
    std::size_t from = 0;
    std::size_t to = std::numeric_limits<std::size_t>::max();
    bool operator==(const Piece&) const = default;
};

inline constexpr unsigned kSampleRate = 16000;

// Pieces in order, not overlapping; none for a recording without speech.
std::vector<Piece> segment(const std::int16_t* samples, std::size_t count,
                           const SegmenterOptions& options = {});
inline std::vector<Piece> segment(const std::vector<std::int16_t>& samples,
                                  const SegmenterOptions& options = {}) {
    return segment(samples.data(), samples.size(), options);
}

// The level (dBFS of a 10 ms frame) above which segment() counts a frame of this recording as
// sound: its quietest 5 % tell how quiet the room is.
double sound_level(const std::vector<std::int16_t>& samples, const SegmenterOptions& options = {});
// segment() with the sound level given instead of taken from the samples themselves (what a
// recording still arriving would be cut like if more of it did not move its quiet level).
std::vector<Piece> segment(const std::vector<std::int16_t>& samples, const SegmenterOptions& options,
                           double sound_level);

}  // namespace velmora_server
