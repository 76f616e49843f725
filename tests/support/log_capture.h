#pragma once
// Collects what some loggers write while the capture lives, one line per record, so tests can
// check log lines and await one. The lines are formatted with an spdlog pattern: "%v" (the
// default) is the message alone, "%l: %v" puts the level in front.
#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velmora_desktop::testing {

class LineSink;

class LogCapture {
public:
    explicit LogCapture(spdlog::logger& logger, const std::string& pattern = "%v");
    LogCapture(std::initializer_list<spdlog::logger*> loggers, const std::string& pattern = "%v");
    // Takes the capture off its loggers: only while nothing else logs to them (a capture that
    // background threads write to is made once and never destroyed).
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::string text() const;  // every line followed by "\n", for failure messages

    bool has(const std::string& text) const;       // a line contains `text`
    bool has_line(const std::string& line) const;  // a line is exactly `line`
    std::size_t count(const std::string& text) const;  // lines containing `text`

    // Wait until `n` lines contain `text` (or one line is exactly `line`); false on timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool wait_for(const std::string& text, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void clear();

private:
    std::vector<spdlog::logger*> loggers_;
    std::shared_ptr<LineSink> sink_;
};

}  // namespace velmora_desktop::testing
