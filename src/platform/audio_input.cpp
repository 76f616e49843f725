// The parts of the audio input service that are the same on every system.
#include "platform/audio_input.h"

namespace velmora_desktop::platform::audio_input {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed. The
// switch has no default, which lets a compiler warn when a new SampleFormat lacks a case.
const char* format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
        case SampleFormat::ALaw:
            return "ALAW";
        case SampleFormat::ULaw:
            return "ULAW";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

// Width of one sample of one channel, not of a whole frame: 960 interleaved I16 samples take 960 *
// 2 = 1920 bytes.
std::size_t format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
        case SampleFormat::ALaw:
        case SampleFormat::ULaw:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        // Packed 24-bit samples; one padded to a 32-bit slot would not fit this width.
        case SampleFormat::I24:
            return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    // Check for 0 before dividing a byte count by the result.
    return 0;
}

}  // namespace velmora_desktop::platform::audio_input
