#pragma once
// Collects the messages a logger writes while the capture lives, so tests can check log lines.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora_desktop::testing {

class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until a line containing `text` was logged; false on timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }

protected:
    // base_sink holds its own mutex_ (a std::mutex) around these two.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
        changed_.notify_all();
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
    std::condition_variable_any changed_;
};

// Adds a collecting sink to a logger for the lifetime of this object.
class LogCapture {
public:
    explicit LogCapture(spdlog::logger& logger) : logger_(logger), sink_(std::make_shared<CollectingSink>()) {
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() { return sink_->lines(); }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        return sink_->wait_for(text, timeout);
    }
    bool has(const std::string& text) { return wait_for(text, std::chrono::milliseconds(0)); }

private:
    spdlog::logger& logger_;
    std::shared_ptr<CollectingSink> sink_;
};

}  // namespace velmora_desktop::testing
