#pragma once
// One logger per target; the target is the module path.
#include <spdlog/spdlog.h>

#include <memory>

namespace velmora_desktop::log {

// Forces the filter variable to "info" (a value set before launch has no effect), then creates
// the loggers, all writing to standard error. Call once, first thing in main.
void init();

spdlog::logger& core();        // velmora_desktop
spdlog::logger& audio();       // velmora_desktop::audio
spdlog::logger& hotkey();      // velmora_desktop::hotkey
spdlog::logger& transcribe();  // velmora_desktop::transcribe

}  // namespace velmora_desktop::log
