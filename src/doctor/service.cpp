// Service: the origin obeys the transport rule and its health route answers, and how fast.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "doctor/checks.h"
#include "doctor/origin.h"

namespace velmora_desktop::doctor {
namespace {

const char* kName = "service";
// Both limits are long because curl_easy_setopt is variadic and reads these options as long. The
// total covers the connection phase too, so a connect that takes 900 ms leaves 300 ms for the
// answer.
constexpr long kConnectMs = 1000;
constexpr long kTotalMs = 1200;
// Compared with the whole transfer time. As that is capped by kTotalMs, the slow warning covers
// answers between roughly 500 and 1200 ms.
constexpr double kSlowSeconds = 0.5;

// Returning the full byte count tells libcurl that the body was consumed; a smaller count would
// end the transfer with a write error. With no callback set, libcurl would print the body to
// stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::string reach_advice(const std::string& origin) {
    if (is_loopback_origin(origin))
        return "Start the service on this computer (systemctl --user start velmora-server, or velmora-server) "
               "and run the check again.";
    return "Check your network connection, and that " + origin + " is the right address.";
}

}  // namespace

// The origin rule is tested before any request, so a refused origin is not contacted. After the
// transfer the order is transport error, then status, then speed, since each later test means
// something only when the earlier one passed.
Check check_service(const std::string& origin, bool release) {
    if (auto violation = origin_rule_violation(origin, release))
        return failure(kName, *violation, "Use the service's https:// address.");
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string base = origin.back() == '/' ? origin.substr(0, origin.size() - 1) : origin;
    const std::string url = base + "/api/health";
    CURL* e = curl_easy_init();
    if (!e) return failure(kName, "cannot create an HTTP client", "Reinstall Velmora (libcurl is broken).");
    // Zeroed so that an empty text can be told from a message after the transfer. libcurl keeps
    // the pointer, so the buffer has to live until the handle is cleaned up.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTotalMs);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(e);
    long status = 0;
    double seconds = 0;
    // Both values are read before the cleanup, which frees the handle. Without a response the
    // status stays 0.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(e, CURLINFO_TOTAL_TIME, &seconds);
    curl_easy_cleanup(e);

    // libcurl does not fill the buffer for every error, so the generic text of the code stands in
    // when it is empty.
    const std::string why = error_text[0] ? error_text : curl_easy_strerror(rc);
    switch (rc) {
    case CURLE_OK: break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        return failure(kName, origin + " has no TLS connection Velmora can trust: " + why,
                       "Check the computer's date and time, and that the package ca-certificates is installed.");
    case CURLE_OPERATION_TIMEDOUT:
        return failure(kName, origin + " did not answer within " + std::to_string(kTotalMs) + " ms: " + why,
                       reach_advice(origin));
    default:
        return failure(kName, origin + " cannot be reached: " + why, reach_advice(origin));
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.0f ms", seconds * 1000);
    // An HTTP error is still CURLE_OK, because CURLOPT_FAILONERROR is not set, so a 404 is caught
    // here. Redirects are not followed either, and a 301 also ends as a failure.
    if (status != 200)
        return failure(kName, url + " answered with status " + std::to_string(status) + " in " + took,
                       "The address answers but is not the Velmora service, or the service is unwell: check the "
                       "address, or restart the service.");
    if (seconds > kSlowSeconds)
        return warning(kName, url + " answered, but slowly (" + took + ")",
                       "Dictations will take longer; check your network connection.");
    return ok(kName, url + " answered in " + took);
}

}  // namespace velmora_desktop::doctor
