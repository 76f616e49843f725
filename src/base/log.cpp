/*
 * Hands out four named loggers from fixed slots, which are filled by init() or, without it, on the
 * first use of each accessor. The accessors share the slots, so a logger made by either path is
 * the one returned from then on.
 */
#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace velmora_desktop::log {
namespace {

constexpr const char* kFilterVariable = "SPDLOG_LEVEL";

std::shared_ptr<spdlog::logger> make(const char* name) {
    // spdlog throws when a name is registered twice, so an existing logger is reused.
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = spdlog::stderr_logger_mt(name);
    return logger;
}

std::shared_ptr<spdlog::logger>& slot(int i) {
    static std::shared_ptr<spdlog::logger> loggers[4];
    return loggers[i];
}

spdlog::logger& get(int i, const char* name) {
    // Tests may log without init(), from several threads at once.
    static std::once_flag created[4];
    std::call_once(created[i], [&] {
        if (!slot(i)) slot(i) = make(name);
    });
    return *slot(i);
}

}  // namespace

void init() {
    // The 1 overwrites an inherited value; this must come before load_env_levels(), which reads
    // the variable back.
    if (setenv(kFilterVariable, "info", 1) != 0) throw std::runtime_error("cannot set log filter");
    spdlog::set_level(spdlog::level::info);
    slot(0) = make("velmora_desktop");
    slot(1) = make("velmora_desktop::audio");
    slot(2) = make("velmora_desktop::hotkey");
    slot(3) = make("velmora_desktop::transcribe");
    spdlog::set_default_logger(slot(0));
    spdlog::cfg::load_env_levels();
}

spdlog::logger& core() { return get(0, "velmora_desktop"); }
spdlog::logger& audio() { return get(1, "velmora_desktop::audio"); }
spdlog::logger& hotkey() { return get(2, "velmora_desktop::hotkey"); }
spdlog::logger& transcribe() { return get(3, "velmora_desktop::transcribe"); }

}  // namespace velmora_desktop::log
