/*
 * Puts one extra sink on the captured loggers and stores every record that reaches it as a
 * formatted string. LogCapture passes its queries to that sink, which searches the stored lines
 * under the same mutex that logging takes, so queries and waits may run while other threads log.
 * The loggers are kept as plain pointers and must outlive the capture.
 */
#include "support/log_capture.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velmora_desktop::testing {

class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LineSink(const std::string& pattern) {
        // The empty end-of-line string leaves off the newline, so that has_line can compare a
        // whole line exactly.
        set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local,
                                                                   std::string()));
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::size_t count_if(const std::function<bool(const std::string&)>& match) {
        std::lock_guard lock(mutex_);
        return count_locked(match);
    }

    bool wait_until(const std::function<bool(const std::string&)>& match, std::size_t n,
                    std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The wait lets go of mutex_ while it sleeps, so loggers can add lines. The predicate runs
        // with the mutex held and must not log to a captured logger, which would deadlock. Lines
        // stored before the call count as well.
        return changed_.wait_for(lock, timeout, [&] { return count_locked(match) >= n; });
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    // base_sink holds mutex_ around these two.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // The buffer has no terminating zero, so its length is passed along.
        lines_.emplace_back(formatted.data(), formatted.size());
        changed_.notify_all();
    }
    void flush_() override {}

private:
    // The caller must already hold mutex_, which cannot be locked twice by one thread.
    std::size_t count_locked(const std::function<bool(const std::string&)>& match) const {
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), match));
    }

    std::vector<std::string> lines_;
    std::condition_variable_any changed_;
};

namespace {

auto containing(const std::string& text) {
    // The text is captured by copy; an empty text matches every line.
    return [text](const std::string& line) { return line.find(text) != std::string::npos; };
}
auto equal_to(const std::string& wanted) {
    return [wanted](const std::string& line) { return line == wanted; };
}

}  // namespace

LogCapture::LogCapture(spdlog::logger& logger, const std::string& pattern) : LogCapture({&logger}, pattern) {}

LogCapture::LogCapture(std::initializer_list<spdlog::logger*> loggers, const std::string& pattern)
    : loggers_(loggers), sink_(std::make_shared<LineSink>(pattern)) {
    // The sink list is changed without a lock, so nothing may be logging to these loggers at this
    // moment. Records below a logger's own level do not reach the sink.
    for (spdlog::logger* logger : loggers_) logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    for (spdlog::logger* logger : loggers_)
        std::erase(logger->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
}

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::string LogCapture::text() const {
    std::string all;
    for (const auto& line : sink_->lines()) all += line + "\n";
    return all;
}

bool LogCapture::has(const std::string& text) const { return count(text) > 0; }
bool LogCapture::has_line(const std::string& line) const { return sink_->count_if(equal_to(line)) > 0; }
std::size_t LogCapture::count(const std::string& text) const { return sink_->count_if(containing(text)); }

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_for(text, 1, timeout);
}
bool LogCapture::wait_for(const std::string& text, std::size_t n, std::chrono::milliseconds timeout) const {
    return sink_->wait_until(containing(text), n, timeout);
}
bool LogCapture::wait_for_line(const std::string& line, std::chrono::milliseconds timeout) const {
    return sink_->wait_until(equal_to(line), 1, timeout);
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace velmora_desktop::testing
