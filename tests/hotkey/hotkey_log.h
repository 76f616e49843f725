#pragma once
// The hotkey and core loggers' lines for the whole test program, as "<level> <message>". The tap
// thread logs on its own schedule, so the capture is attached once and never taken off.
#include "base/log.h"
#include "support/log_capture.h"

namespace velmora_desktop::testing {

inline LogCapture& log_lines() {
    static auto* capture = new LogCapture({&log::hotkey(), &log::core()}, "%l %v");
    return *capture;
}

}  // namespace velmora_desktop::testing
