#include "audio/flac.h"

#include <FLAC++/encoder.h>

#include <algorithm>
#include <cstring>

namespace velmora_desktop::audio {

// libFLAC++ hands the stream to virtual callbacks; this one keeps it in memory. Seek and tell let
// the encoder go back and fill in STREAMINFO (sample count, MD5) when it finishes.
class FlacStream::Encoder final : public FLAC::Encoder::Stream {
public:
    Bytes out;
    std::size_t pos = 0;
    std::string write_error;
    EncodedSink sink;

    ~Encoder() override {
        // The base class would finish a stream left unfinished (a silent recording's) through
        // callbacks of this class, which is gone by then; deleting it here writes nothing more.
        if (encoder_) ::FLAC__stream_encoder_delete(encoder_);
        encoder_ = nullptr;
    }

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                    uint32_t) override {
        const bool appended = pos == out.size();  // not a rewrite of STREAMINFO at the end
        try {
            if (pos + bytes > out.size()) out.resize(pos + bytes);
        } catch (const std::exception& e) {
            write_error = e.what();
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        std::memcpy(out.data() + pos, buffer, bytes);
        pos += bytes;
        if (sink && appended) sink(buffer, bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (offset > out.size()) {
            write_error = "seek beyond the end of the stream";
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        pos = static_cast<std::size_t>(offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = pos;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

namespace {

bool configure(FLAC::Encoder::Stream& e, std::uint64_t samples) {
    bool ok = true;
    ok &= e.set_verify(false);
    ok &= e.set_streamable_subset(true);
    ok &= e.set_channels(1);
    ok &= e.set_bits_per_sample(16);
    ok &= e.set_sample_rate(16000);
    ok &= e.set_blocksize(4096);
    ok &= e.set_do_mid_side_stereo(true);  // no effect on one channel
    ok &= e.set_loose_mid_side_stereo(false);
    ok &= e.set_apodization("tukey(0.4)");
    ok &= e.set_max_lpc_order(10);
    ok &= e.set_qlp_coeff_precision(15);
    ok &= e.set_do_qlp_coeff_prec_search(false);
    ok &= e.set_do_escape_coding(false);
    ok &= e.set_do_exhaustive_model_search(false);
    ok &= e.set_min_residual_partition_order(0);
    ok &= e.set_max_residual_partition_order(5);  // up to 32 partitions
    ok &= e.set_total_samples_estimate(samples);
    return ok;
}

std::string failure(const FLAC::Encoder::Stream& e, const std::string& write_error) {
    auto state = e.get_state();
    if (static_cast<::FLAC__StreamEncoderState>(state) == FLAC__STREAM_ENCODER_CLIENT_ERROR)
        return "FLAC write error: " + (write_error.empty() ? std::string(state.as_cstring()) : write_error);
    return std::string("FLAC encode error: ") + state.as_cstring();
}

}  // namespace

FlacStream::FlacStream(std::uint64_t total_samples_estimate, EncodedSink sink)
    : encoder_(std::make_unique<Encoder>()) {
    Encoder& e = *encoder_;
    e.sink = std::move(sink);
    if (!configure(e, total_samples_estimate)) {
        error_ = std::string("FLAC config error: ") + e.get_state().as_cstring();
        return;
    }
    ::FLAC__StreamEncoderInitStatus init = e.init();
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        const char* why = init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                              ? e.get_state().as_cstring()
                              : FLAC__StreamEncoderInitStatusString[init];
        error_ = std::string("FLAC config error: ") + why;
        return;
    }
    try {
        // at most 2 bytes a sample; speech compresses to ~half
        e.out.reserve(static_cast<std::size_t>(total_samples_estimate) + 8192);
    } catch (const std::exception&) {
        // the write callback reports it if memory really runs out
    }
}

FlacStream::FlacStream(FlacStream&&) noexcept = default;
FlacStream& FlacStream::operator=(FlacStream&&) noexcept = default;
FlacStream::~FlacStream() = default;

bool FlacStream::add(std::span<const std::int32_t> pcm16) {
    if (!error_.empty()) return false;
    constexpr std::size_t kChunk = 1u << 20;
    for (std::size_t at = 0; at < pcm16.size(); at += kChunk) {
        auto n = static_cast<uint32_t>(std::min(kChunk, pcm16.size() - at));
        if (!encoder_->process_interleaved(pcm16.data() + at, n)) {
            error_ = failure(*encoder_, encoder_->write_error);
            encoder_->finish();
            return false;
        }
    }
    return true;
}

FlacResult FlacStream::finish() {
    if (!error_.empty()) return {{}, error_};
    if (!encoder_->finish()) return {{}, failure(*encoder_, encoder_->write_error)};
    return {std::move(encoder_->out), {}};
}

FlacResult encode_flac(std::span<const std::int32_t> pcm16) {
    FlacStream stream(pcm16.size());
    stream.add(pcm16);
    return stream.finish();
}

}  // namespace velmora_desktop::audio
