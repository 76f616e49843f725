#pragma once
// One logger for the service, writing structured "event=... key=value" lines to standard error.
// Never log a password, a session token or a hash; the one secret that may appear is an e-mailed
// code, because the log doubles as the development mail outbox.
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace velmora_server::log {

// Every line goes out with its control characters escaped (\xNN, C1 as \u00NN).
std::string escape_controls(std::string_view text);

void init();  // call once from main before anything logs
spdlog::logger& server();

}  // namespace velmora_server::log
