/*
 * Builds the service's single logger and keeps control characters out of what it writes. server()
 * creates the logger on first use, and each message then goes through the escaping sink to a sink
 * on standard error. Escaping touches the message payload before the inner sink formats the entry,
 * so the line break that ends the entry stays real.
 */
#include "log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

namespace velmora_server::log {
namespace {

// Writes through another sink with the control characters of the message escaped, so text from
// a request (a path, an address, an error) cannot start a forged line or drive a terminal.
class EscapingSink : public spdlog::sinks::sink {
public:
    explicit EscapingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (!needs_escape(text)) {
            inner_->log(msg);
            return;
        }
        const std::string escaped = escape_controls(text);
        // The copied record holds only a view of the text, so `escaped` has to live until the
        // inner sink returns.
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        inner_->log(copy);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    // The logger's set_pattern arrives here as a formatter; without forwarding, the inner sink,
    // which does the formatting, would keep its default layout.
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    static bool needs_escape(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c == 0x7F) return true;
            // Looser than escape_controls: C2 before a byte below 80 also answers true, but is
            // then copied unchanged.
            if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
                return true;
        }
        return false;
    }
    std::shared_ptr<spdlog::sinks::sink> inner_;
};

}  // namespace

std::string escape_controls(std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as UTF-8 (U+0080-U+009F: C2 80-C2 9F).
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            c = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void init() { server(); }

spdlog::logger& server() {
    // A function-local static is initialised once even when several threads make the first call.
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<EscapingSink>(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        auto l = std::make_shared<spdlog::logger>("velmora-server", sink);
        // The pattern prints a literal Z, which is true only with the utc time type; spdlog
        // defaults to local time.
        l->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %l %n %v", spdlog::pattern_time_type::utc);
        l->set_level(spdlog::level::info);
        l->flush_on(spdlog::level::info);
        return l;
    }();
    return *logger;
}

}  // namespace velmora_server::log
