/*
 * Feeds a FLAC file held in memory to libFLAC through its callbacks and gathers the first channel,
 * the stream parameters and any error in one DecodedFlac. decode_flac turns MD5 checking on before
 * init, because libFLAC refuses the setting afterwards, then runs the stream to its end and closes
 * it, which is when the signature is compared. pcm_rms measures a range of the decoded samples.
 */
#include "flac_decode.h"

#include <FLAC++/decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora_desktop::testing {

namespace {

class MemoryDecoder final : public FLAC::Decoder::Stream {
public:
    // Keeps references, so the file bytes and the result must outlive the decoder.
    explicit MemoryDecoder(const Bytes& file, DecodedFlac& out) : file_(file), out_(out) {}
    bool md5_set = false;

protected:
    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
        std::size_t n = std::min(*bytes, file_.size() - pos_);
        std::memcpy(buffer, file_.data() + pos_, n);
        pos_ += n;
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override {
        out_.samples.insert(out_.samples.end(), buffer[0], buffer[0] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void metadata_callback(const ::FLAC__StreamMetadata* m) override {
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        const auto& si = m->data.stream_info;
        out_.sample_rate = si.sample_rate;
        out_.channels = si.channels;
        out_.bits_per_sample = si.bits_per_sample;
        out_.min_blocksize = si.min_blocksize;
        out_.max_blocksize = si.max_blocksize;
        out_.total_samples = si.total_samples;
        // libFLAC's finish reports no mismatch when the file carries no signature, stored as
        // zeros, so whether one is set has to be found out here.
        md5_set =
            std::any_of(std::begin(si.md5sum), std::end(si.md5sum), [](FLAC__byte b) { return b != 0; });
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override {
        out_.error = FLAC__StreamDecoderErrorStatusString[status];
    }

private:
    const Bytes& file_;
    DecodedFlac& out_;
    std::size_t pos_ = 0;
};

}  // namespace

DecodedFlac decode_flac(const Bytes& file) {
    DecodedFlac out;
    MemoryDecoder decoder(file, out);
    decoder.set_md5_checking(true);
    if (decoder.init() != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        out.error = "decoder init failed";
        return out;
    }
    bool processed = decoder.process_until_end_of_stream();
    bool md5_matches = decoder.finish();  // false when the signature does not match
    // Lost sync or a bad frame checksum goes to error_callback while processing can still return
    // true, so both are checked.
    out.ok = processed && out.error.empty();
    out.md5_ok = md5_matches && decoder.md5_set;
    return out;
}

double pcm_rms(const std::vector<std::int32_t>& samples, std::size_t from, std::size_t to) {
    // The default end, SIZE_MAX, is cut to the sample count here.
    to = std::min(to, samples.size());
    if (from >= to) return 0.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += (samples[i] / 32767.0) * (samples[i] / 32767.0);
    return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace velmora_desktop::testing
