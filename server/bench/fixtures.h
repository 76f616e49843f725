#pragma once
// Shared fixtures of the server benchmarks: one server process for the whole run, and a 10 s
// spoken recording as 16 kHz mono FLAC.
#include <string>

#include "../tests/support.h"

namespace velmora_server::bench {

test::ServerProcess& shared_server();  // started on first use, stopped at exit
// flite kal16 speech cut to exactly `seconds` (sentences repeated as needed), 16 kHz mono FLAC.
std::string recording(int seconds);
inline std::string ten_second_recording() { return recording(10); }
inline constexpr double kRecordingSeconds = 10.0;

// CPU seconds (user + system) the process has used so far; 0 when it cannot be read.
double process_cpu_seconds(int pid);
// The one-minute load average: how busy the machine was while a figure was taken.
double load_average();

}  // namespace velmora_server::bench
