/*
 * Each record that reaches the sink becomes one string, stored under the mutex that spdlog's
 * base_sink holds while it writes. Tests read through the same mutex, and every new line wakes a
 * thread in wait_for. Lines pile up across tests until clear() is called.
 */
#pragma once
// Captures the hotkey and root log lines of a test and lets it wait for one.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace velmora_desktop::testing {

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        return lines_;
    }
    bool contains(const std::string& line) {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        return count_locked(line) > 0;
    }
    std::size_t count(const std::string& line) {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        return count_locked(line);
    }
    bool wait_for(const std::string& line, int timeout_ms = 5000) {
        std::unique_lock lock(base_sink<std::mutex>::mutex_);
        // The condition is tested before sleeping, so a line logged earlier returns true at once;
        // call clear() first to wait for a fresh one.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return count_locked(line) > 0; });
    }
    void clear() {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        lines_.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so locking it again here would deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                         std::string(msg.payload.data(), msg.payload.size()));
        changed_.notify_all();
    }
    void flush_() override {}

private:
    // The caller must hold mutex_. A line counts only when it is equal as a whole, level included.
    std::size_t count_locked(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }
    std::vector<std::string> lines_;
    std::condition_variable_any changed_;
};

// Attaches one sink to the hotkey and root loggers for the whole test program. Lines read
// "<level> <message>".
inline LineSink& log_lines() {
    // The first call attaches the sink; spdlog does not lock the sink list, so make that call
    // before other threads log.
    static auto sink = [] {
        auto s = std::make_shared<LineSink>();
        log::hotkey().sinks().push_back(s);
        log::core().sinks().push_back(s);
        return s;
    }();
    return *sink;
}

}  // namespace velmora_desktop::testing
