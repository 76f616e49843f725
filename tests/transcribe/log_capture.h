/*
 * Keeps the text of each message the sink is handed and lets test threads read, count or await it
 * while other threads log. spdlog calls sink_it_, which appends a line and wakes the waiters; the
 * rest reads the same vector under lines_mutex_. Lines are never removed, so a count covers the
 * whole program so far, not one test.
 */
#pragma once
// Records what the transcribe logger writes, so tests can await a log line and check that no
// secret ever reaches one. Installed once per test program.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace velmora_desktop::testing {

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    static LogCapture& install() {
        // The first call adds the sink and later calls return the same one, so no message is
        // recorded twice.
        static std::shared_ptr<LogCapture> capture = [] {
            auto c = std::make_shared<LogCapture>();
            log::transcribe().sinks().push_back(c);
            return c;
        }();
        return *capture;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(lines_mutex_);
        return lines_;
    }

    std::size_t count(const std::string& text) {
        std::lock_guard lock(lines_mutex_);
        std::size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

    // Lines recorded before the call count too; false when fewer than n have come in time.
    bool wait_for(const std::string& text, std::size_t n, int timeout_ms = 5000) {
        std::unique_lock lock(lines_mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            std::size_t seen = 0;
            for (const auto& line : lines_) seen += line.find(text) != std::string::npos;
            return seen >= n;
        });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(lines_mutex_);
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
        cv_.notify_all();
    }
    void flush_() override {}

private:
    std::mutex lines_mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

}  // namespace velmora_desktop::testing
