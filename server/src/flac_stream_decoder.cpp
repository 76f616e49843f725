#include "flac_stream_decoder.h"

#include <FLAC/stream_decoder.h>

#include <cstring>

namespace velmora_server {
namespace {

constexpr std::size_t kCompactAfter = 64 * 1024;  // decoded bytes dropped from the buffer's front
// After a frame was found incomplete, it is read again only once this much more has come, so a
// client sending a byte at a time cannot make the frame be parsed once per byte.
constexpr std::size_t kRetryAfter = 1024;

FLAC__StreamDecoder* as_decoder(void* p) { return static_cast<FLAC__StreamDecoder*>(p); }

// Where the metadata blocks end, once all of them have arrived; 0 while some are missing.
std::size_t metadata_end(const std::string& bytes) {
    std::size_t at = 4;
    while (at + 4 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const bool last = (p[0] & 0x80) != 0;
        const std::size_t length = (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        at += 4 + length;
        if (at > bytes.size()) return 0;
        if (last) return at;
    }
    return 0;
}

}  // namespace

// libFLAC pulls its input. While the stream is open, a read past what has arrived aborts the frame
// being read; the decoder is then flushed and reads that frame again from its start once more
// bytes are there.
struct FlacStreamDecoder::Callbacks {
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* data) {
        auto& d = *static_cast<FlacStreamDecoder*>(data);
        const std::size_t n = std::min(*bytes, d.buffer_.size() - d.pos_);
        if (n == 0) {
            *bytes = 0;
            if (d.ended_) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            d.starved_ = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        std::memcpy(buffer, d.buffer_.data() + d.pos_, n);
        d.pos_ += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
        auto& d = *static_cast<FlacStreamDecoder*>(data);
        *offset = d.base_ + d.pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data) {
        auto& d = *static_cast<FlacStreamDecoder*>(data);
        if (meta->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        d.saw_info_ = true;
        const auto& info = meta->data.stream_info;
        if (info.sample_rate != 16000 || info.channels != 1 || info.bits_per_sample != 16)
            d.fail("Audio must be 16 kHz mono 16-bit FLAC; got " + std::to_string(info.sample_rate) +
                   " Hz, " + std::to_string(info.channels) + " channel(s), " +
                   std::to_string(info.bits_per_sample) + "-bit");
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data) {
        auto& d = *static_cast<FlacStreamDecoder*>(data);
        if (!d.error_.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const auto& h = frame->header;
        if (!d.saw_info_ || h.channels != 1 || h.bits_per_sample != 16 || h.sample_rate != 16000) {
            d.fail("Audio must be 16 kHz mono 16-bit FLAC");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Each frame says where it belongs: a gap, a repeat or a frame out of order is damage.
        if (h.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER || h.number.sample_number != d.decoded_) {
            d.fail("Audio could not be decoded: frames missing, repeated or out of order");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (d.decoded_ + h.blocksize > d.max_samples_) {
            d.fail("Recording too long (at most " + std::to_string(d.max_samples_ / 16000) + " seconds)");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        for (unsigned i = 0; i < h.blocksize; ++i) d.out_->push_back(static_cast<std::int16_t>(buffer[0][i]));
        d.decoded_ += h.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
        static_cast<FlacStreamDecoder*>(data)->fail(std::string("Audio could not be decoded: ") +
                                                    FLAC__StreamDecoderErrorStatusString[status]);
    }
};

FlacStreamDecoder::FlacStreamDecoder(std::size_t max_samples) : max_samples_(max_samples) {}

FlacStreamDecoder::~FlacStreamDecoder() {
    if (decoder_) FLAC__stream_decoder_delete(as_decoder(decoder_));
}

bool FlacStreamDecoder::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool FlacStreamDecoder::feed(std::string_view bytes, std::vector<std::int16_t>& out) {
    if (!error_.empty()) return false;
    buffer_.append(bytes);
    if (starved_at_ > 0 && base_ + buffer_.size() < starved_at_ + kRetryAfter) return true;
    return run(out);
}

bool FlacStreamDecoder::finish(std::vector<std::int16_t>& out) {
    if (!error_.empty()) return false;
    ended_ = true;
    if (base_ + buffer_.size() == 0) return fail("Recording is empty");
    if (!run(out)) return false;
    if (!metadata_done_) return fail("Audio could not be decoded: the stream ends inside its header");
    if (frame_start_ != base_ + buffer_.size())
        return fail("Audio could not be decoded: the stream ends inside a frame");
    if (decoded_ == 0) return fail("Recording is empty");
    return true;
}

bool FlacStreamDecoder::run(std::vector<std::int16_t>& out) {
    out_ = &out;
    if (!metadata_done_) {
        if (buffer_.size() >= 4 && buffer_.compare(0, 4, "fLaC") != 0)
            return fail("Audio must be a FLAC file (16 kHz mono 16-bit)");
        if (!ended_ && metadata_end(buffer_) == 0) return true;  // the header is still arriving
        if (buffer_.size() < 4) return fail("Audio must be a FLAC file (16 kHz mono 16-bit)");
        decoder_ = FLAC__stream_decoder_new();
        if (!decoder_) return fail("Out of memory");
        if (FLAC__stream_decoder_init_stream(as_decoder(decoder_), &Callbacks::read, nullptr,
                                             &Callbacks::tell, nullptr, nullptr, &Callbacks::write,
                                             &Callbacks::metadata, &Callbacks::error,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return fail("Audio decoder could not start");
        const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(as_decoder(decoder_));
        if (!error_.empty()) return false;
        if (!ok || !saw_info_) return fail("Audio could not be decoded: damaged FLAC stream");
        FLAC__uint64 at = 0;
        if (!FLAC__stream_decoder_get_decode_position(as_decoder(decoder_), &at))
            return fail("Audio could not be decoded: damaged FLAC stream");
        frame_start_ = at;
        metadata_done_ = true;
    }
    FLAC__StreamDecoder* decoder = as_decoder(decoder_);
    while (FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
        if (!ended_ && pos_ == buffer_.size() && frame_start_ == base_ + buffer_.size()) break;
        starved_ = false;
        const bool ok = FLAC__stream_decoder_process_single(decoder);
        if (!error_.empty()) return false;
        if (starved_) {
            // The frame is not all here yet: read it again from its start when more has come.
            FLAC__stream_decoder_flush(decoder);
            pos_ = static_cast<std::size_t>(frame_start_ - base_);
            starved_at_ = base_ + buffer_.size();
            break;
        }
        if (!ok && FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        if (!ok) return fail("Audio could not be decoded: damaged FLAC stream");
        if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        FLAC__uint64 at = 0;
        if (!FLAC__stream_decoder_get_decode_position(decoder, &at))
            return fail("Audio could not be decoded: damaged FLAC stream");
        frame_start_ = at;
    }
    // Bytes before the frame being read are done with; the decoder may still hold some read-ahead,
    // so only what lies before both the frame and the read position goes.
    const std::size_t done = static_cast<std::size_t>(frame_start_ - base_);
    if (done >= kCompactAfter && done <= pos_) {
        buffer_.erase(0, done);
        base_ += done;
        pos_ -= done;
        buffer_.shrink_to_fit();
    }
    return true;
}

}  // namespace velmora_server
