#pragma once
// One recording in memory.
namespace velmora_desktop::audio {

struct AudioRecorder {};

}  // namespace velmora_desktop::audio
