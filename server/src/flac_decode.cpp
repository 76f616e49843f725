/*
 * Turns a whole FLAC file held in memory into 16-bit samples, or into an error text. decode_flac
 * checks the signature and starts libFLAC, which pulls bytes through on_read and hands the stream
 * info, frames and faults to the other callbacks. They share one Reader, whose error, once set,
 * stops the decode at the next frame and decides the result.
 */
#include "flac_decode.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <memory>

namespace velmora_server {
namespace {

struct Reader {
    const std::string& bytes;
    std::size_t pos = 0;
    std::size_t max_samples;
    bool saw_info = false;
    std::string error;
    std::vector<std::int16_t> samples;
};

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                      void* data) {
    auto& r = *static_cast<Reader*>(data);
    // pos never passes the end, so the subtraction cannot wrap. With 10000 bytes and room for
    // 8192, the calls give 8192, then 1808, then 0, which reports the end of the stream.
    const std::size_t n = std::min(*bytes, r.bytes.size() - r.pos);
    std::memcpy(buffer, r.bytes.data() + r.pos, n);
    r.pos += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data) {
    auto& r = *static_cast<Reader*>(data);
    if (meta->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    r.saw_info = true;
    const auto& info = meta->data.stream_info;
    if (info.sample_rate != 16000 || info.channels != 1 || info.bits_per_sample != 16) {
        // This callback returns nothing and so cannot stop libFLAC: the error is recorded here and
        // on_write aborts on it.
        r.error = "Audio must be 16 kHz mono 16-bit FLAC; got " + std::to_string(info.sample_rate) + " Hz, " +
                  std::to_string(info.channels) + " channel(s), " + std::to_string(info.bits_per_sample) +
                  "-bit";
    } else if (info.total_samples > r.max_samples) {
        r.error = "Recording too long (at most " + std::to_string(r.max_samples / 16000) + " seconds)";
    } else {
        // Reserving comes after the cap check, so a header claiming a huge length cannot cause a
        // huge allocation. A total of 0 means unknown in FLAC; it passes here, and on_write
        // enforces the cap.
        r.samples.reserve(static_cast<std::size_t>(info.total_samples));
    }
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto& r = *static_cast<Reader*>(data);
    if (!r.error.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // The stream info is checked above, but frames carry their own header: hold them to it too.
    if (!r.saw_info || frame->header.channels != 1 || frame->header.bits_per_sample != 16 ||
        frame->header.sample_rate != 16000) {
        r.error = "Audio must be 16 kHz mono 16-bit FLAC";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The header's total may be absent or too low, so the samples are counted too. With a cap of
    // 16000 and blocks of 4096, a fourth frame would make 16384 and is refused.
    if (r.samples.size() + frame->header.blocksize > r.max_samples) {
        r.error = "Recording too long (at most " + std::to_string(r.max_samples / 16000) + " seconds)";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        r.samples.push_back(static_cast<std::int16_t>(buffer[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto& r = *static_cast<Reader*>(data);
    // libFLAC may go on after a fault, so the first message is kept and later ones are dropped.
    if (r.error.empty())
        r.error = std::string("Audio could not be decoded: ") + FLAC__StreamDecoderErrorStatusString[status];
}

}  // namespace

DecodeResult decode_flac(const std::string& bytes, std::size_t max_samples) {
    if (bytes.empty()) return {{}, "Recording is empty"};
    if (bytes.size() < 4 || bytes.compare(0, 4, "fLaC") != 0)
        return {{}, "Audio must be a FLAC file (16 kHz mono 16-bit)"};
    std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    if (!decoder) return {{}, "Out of memory"};
    // Must be set before init; finish reports the outcome of the comparison.
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    Reader reader{bytes, 0, max_samples, false, "", {}};
    if (FLAC__stream_decoder_init_stream(decoder.get(), on_read, nullptr, nullptr, nullptr, nullptr, on_write,
                                         on_metadata, on_error,
                                         &reader) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return {{}, "Audio decoder could not start"};
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    const bool md5_ok = FLAC__stream_decoder_finish(decoder.get());
    // The recorded error goes first: an aborted decode also makes ok false, and the general
    // message would hide the reason.
    if (!reader.error.empty()) return {{}, reader.error};
    if (!ok || !reader.saw_info) return {{}, "Audio could not be decoded: damaged FLAC stream"};
    if (!md5_ok) return {{}, "Audio could not be decoded: checksum mismatch"};
    if (reader.samples.empty()) return {{}, "Recording is empty"};
    return {std::move(reader.samples), ""};
}

}  // namespace velmora_server
