/*
 * Hooks a string stream into the core logger as an extra sink for the lifetime of one object, so
 * that a test can look up whole log lines.
 */
#pragma once
// Collects what the core logger writes while it is alive, one "level: message" per line.
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/log.h"

namespace velmora_desktop::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        sink_->set_pattern("%l: %v");
        log::core().sinks().push_back(sink_);
    }
    // The logger holds its own reference to the sink, so without this removal it would go on
    // writing to out_ after that is destroyed.
    ~LogCapture() {
        auto& sinks = log::core().sinks();
        for (auto it = sinks.begin(); it != sinks.end(); ++it)
            if (*it == sink_) {
                sinks.erase(it);
                break;
            }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return out_.str(); }
    // The newlines around both texts make this match whole lines, the first one included.
    bool has(const std::string& line) const { return ("\n" + out_.str()).find("\n" + line + "\n") != std::string::npos; }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace velmora_desktop::testing
