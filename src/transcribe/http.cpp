/*
 * Runs HTTP posts on libcurl, one transfer per Body, with no thread of its own: bytes move only
 * while a caller is inside one of the driving functions. post_form sends a complete form and
 * returns once the answer's headers are in. open_chunked_post only prepares a request, whose body
 * is fed through a mutex-guarded buffer while drive_upload sends it, and wait_headers then gets
 * the status. Either way the answer collects in the Body, and next_chunk or read_to_end takes it
 * out. The callbacks hold the Body's raw address, so it must stay in place until the transfer is
 * gone.
 */
#include "transcribe/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora_desktop::transcribe::http {

// Owns the libcurl handles and the state its callbacks write. The upload fields may be touched by
// a feeding thread and need upload_mutex; the rest has no lock and belongs to the thread that
// drives the transfer.
struct Body {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_mime* mime = nullptr;
    curl_slist* headers = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::string pending;        // received, not yet handed out
    long last_status = 0;       // of the last status line seen
    bool headers_done = false;  // the final (non-1xx) header block is complete
    bool finished = false;
    // Tells the outcome only once finished is set, or after a failed option call stored its code
    // here. Before that, CURLE_OK is just the starting value.
    CURLcode result = CURLE_OK;

    // A body sent while it is being made (open_chunked_post).
    std::mutex upload_mutex;
    std::string upload;          // fed, not yet handed to the client
    bool upload_ended = false;   // end_upload was called
    bool upload_done = false;    // the client has taken the last byte (the body is complete)
    // Set by on_read and cleared by drive_upload, which alone resumes the transfer.
    bool upload_paused = false;  // the read callback found nothing and paused the transfer
    bool upload_aborted = false;
};

// The order matters: the easy handle leaves the multi handle before either is cleaned up, and the
// form and header list go last because the easy handle refers to them. The null checks let a Body
// that was only partly set up be released the same way.
void BodyDeleter::operator()(Body* body) const {
    if (body->multi != nullptr && body->easy != nullptr) curl_multi_remove_handle(body->multi, body->easy);
    if (body->easy != nullptr) curl_easy_cleanup(body->easy);
    if (body->multi != nullptr) curl_multi_cleanup(body->multi);
    if (body->mime != nullptr) curl_mime_free(body->mime);
    if (body->headers != nullptr) curl_slist_free_all(body->headers);
    delete body;
}

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    // libcurl's global setup must run once before handles are used, and call_once makes threads
    // that arrive together wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    static_cast<Body*>(user)->pending.append(data, size * count);
    // Returning any other count would make libcurl treat the write as failed and end the transfer.
    return size * count;
}

// libcurl passes one complete header line per call. For "HTTP/1.1 100 Continue" the status becomes
// 100, and the blank line after it changes nothing as 100 is below 200. A following "HTTP/1.1 200
// OK" sets 200, and its blank line then marks the headers as done.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            body->last_status = std::strtol(line.data() + space + 1, nullptr, 10);
    } else if ((line == "\r\n" || line == "\n") && body->last_status >= 200) {
        body->headers_done = true;
    }
    return size * count;
}

std::string error_text(const Body& body) {
    // libcurl's own message for this transfer is more exact than the general text for the result
    // code, so it goes first.
    if (body.error_buffer[0] != '\0') return body.error_buffer;
    return curl_easy_strerror(body.result);
}

// Moves the transfer on as far as it can without waiting; notes when it finished, and how.
void perform(Body& body) {
    int running = 0;
    curl_multi_perform(body.multi, &running);
    int left = 0;
    // The end of a transfer is reported through this message queue. The multi handle carries a
    // single transfer, so a DONE message can only be about this Body.
    while (CURLMsg* msg = curl_multi_info_read(body.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
            body.finished = true;
            body.result = msg->data.result;
        }
    }
}

// Runs the transfer until `ready` holds, it finishes, or `deadline` passes. True if ready.
template <class Ready>
bool drive(Body& body, Clock::time_point deadline, Ready ready) {
    while (true) {
        perform(body);
        // Readiness is tested before the end of the transfer, so data that arrives in the very
        // last step still counts as success.
        if (ready()) return true;
        if (body.finished) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // The bounds keep the wait sensible: 0.4 ms left is cut to 0 and raised to 1, which avoids
        // a busy loop, and 5000 ms becomes 1000. The huge remainder from read_to_end's unlimited
        // deadline is also cut to 1000 before it is narrowed to int.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The client's own time-outs shorten this wait when they fall due sooner.
        curl_multi_poll(body.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)),
                        nullptr);
    }
}

// Called by libcurl while the transfer is driven, to fill its send buffer. With 10 bytes fed and
// room for 4, the calls hand over 4, 4 and 2. The next one ends the body if end_upload was called
// and pauses otherwise.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    std::lock_guard lock(body->upload_mutex);
    // Tested first, so an abort drops bytes that are still queued.
    if (body->upload_aborted) return CURL_READFUNC_ABORT;
    const std::size_t n = std::min(size * count, body->upload.size());
    if (n > 0) {
        std::memcpy(buffer, body->upload.data(), n);
        body->upload.erase(0, n);
        return n;
    }
    // Looked at only when the buffer is empty, so everything fed before the end is sent first.
    // Returning 0 is what tells libcurl that the body is complete.
    if (body->upload_ended) {
        body->upload_done = true;
        return 0;
    }
    // Returning 0 here would end the body early. The pause keeps the request open until
    // drive_upload sees new bytes or the end.
    body->upload_paused = true;
    return CURL_READFUNC_PAUSE;
}

// Returns an empty string on success, otherwise the error text. The form is stored in the Body
// before it is filled, so a failure halfway still leaves it to be freed there.
std::string build_mime(Body& body, const std::vector<FormPart>& form) {
    body.mime = curl_mime_init(body.easy);
    if (body.mime == nullptr) return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    for (const FormPart& part : form) {
        curl_mimepart* p = curl_mime_addpart(body.mime);
        if (p == nullptr) return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        CURLcode rc = curl_mime_name(p, part.name.c_str());
        // The explicit size lets audio with zero bytes in it through whole; without it the data
        // would end at the first one.
        if (rc == CURLE_OK) rc = curl_mime_data(p, part.data.data(), part.data.size());
        if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
        if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
        if (rc != CURLE_OK) return curl_easy_strerror(rc);
    }
    return {};
}

// A body with its handles and the options every request shares: the headers, the error
// buffer, no signals, http(s) only, the connect limit and the callbacks that read the
// answer. Null with `error` set when the client could not be made.
BodyPtr open_body(const std::vector<std::string>& headers, const Limits& limits, std::string& error) {
    // Comes before the first handle is made, so that libcurl does not have to do its global setup
    // implicitly.
    global_init();
    BodyPtr body(new Body);
    body->easy = curl_easy_init();
    body->multi = curl_multi_init();
    if (body->easy == nullptr || body->multi == nullptr) {
        error = "Failed to initialise the HTTP client";
        return nullptr;
    }
    for (const std::string& header : headers) {
        // The append returns null on failure and leaves the old list alone. Keeping the result in
        // next means the Body still holds that list and can free it.
        curl_slist* next = curl_slist_append(body->headers, header.c_str());
        if (next == nullptr) {
            error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
            return nullptr;
        }
        body->headers = next;
    }
    CURL* e = body->easy;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, body->error_buffer);
    // Keeps libcurl from using signals for its time-outs, which would not suit a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // libcurl keeps the pointer and does not copy the list, so the list has to live as long as the
    // transfer.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, body->headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, body.get());
    return body;
}

}  // namespace

// Status 0 with a null body means that no answer came, and the error says why. An HTTP error
// status such as 500 is an answer like any other: it is returned with its body, which the caller
// still has to read.
Response post_form(const PostRequest& request, const Limits& limits) {
    std::string error;
    // Empty values remove the headers the client would add by itself.
    BodyPtr body =
        open_body({"Authorization: Bearer " + request.bearer_token, "Accept:", "Expect:"}, limits, error);
    if (!body) return {0, nullptr, error};
    if (error = build_mime(*body, request.form); !error.empty()) return {0, nullptr, error};

    CURL* e = body->easy;
    // Counts for the whole transfer, so it goes on running while the caller reads the body after
    // this function has returned.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(e, CURLOPT_MIMEPOST, body->mime);
    // The URL last: a malformed one is reported here, before anything is sent.
    if (CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()); rc != CURLE_OK) {
        // No transfer ran that could report a code, so it is stored by hand for error_text to fall
        // back on.
        body->result = rc;
        return {0, nullptr, error_text(*body)};
    }
    if (curl_multi_add_handle(body->multi, e) != CURLM_OK)
        return {0, nullptr, "Failed to start the HTTP request"};

    // The total limit bounds this wait as well; the deadline here is only a backstop.
    drive(*body, Clock::now() + limits.total + std::chrono::seconds(1), [&] { return body->headers_done; });
    if (!body->headers_done) {
        if (body->finished && body->result != CURLE_OK) return {0, nullptr, error_text(*body)};
        if (!body->finished) return {0, nullptr, "Timeout was reached"};
    }
    Response response;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body);
    return response;
}

// Sets the request up without sending anything; the connection starts when drive_upload first
// runs. Returns null with error set on failure.
BodyPtr open_chunked_post(const ChunkedRequest& request, const Limits& limits, std::string& error) {
    BodyPtr body =
        open_body({"Authorization: Bearer " + request.bearer_token, "Content-Type: " + request.content_type,
                   "Transfer-Encoding: chunked", "Accept:", "Expect:"},
                  limits, error);
    if (!body) return nullptr;
    CURL* e = body->easy;
    // No total limit: the body lasts as long as the user speaks; the service has its own deadline
    // and the reader its inactivity limit.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The callback supplies plain bytes. The length is not known beforehand, and the chunked
    // header makes libcurl do the framing over HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, body.get());
    if (CURLcode rc = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()); rc != CURLE_OK) {
        body->result = rc;
        error = error_text(*body);
        return nullptr;
    }
    if (curl_multi_add_handle(body->multi, e) != CURLM_OK) {
        error = "Failed to start the HTTP request";
        return nullptr;
    }
    return body;
}

// May run on another thread than drive_upload. It leaves the paused transfer alone, because an
// easy handle must not be used from two threads at once, and only wakes the driving thread, which
// curl_multi_wakeup allows. The Body must outlive the call.
void feed_upload(Body& body, const void* data, std::size_t size) {
    {
        std::lock_guard lock(body.upload_mutex);
        body.upload.append(static_cast<const char*>(data), size);
    }
    curl_multi_wakeup(body.multi);
}

// Queued bytes still go out after this. Nothing should be fed afterwards, since the body may
// already have been completed.
void end_upload(Body& body) {
    {
        std::lock_guard lock(body.upload_mutex);
        body.upload_ended = true;
    }
    curl_multi_wakeup(body.multi);
}

// Only sets a flag, which is noticed at the top of drive_upload's loop or by on_read in the middle
// of a step. The handles stay until the Body is deleted.
void abort_upload(Body& body) {
    {
        std::lock_guard lock(body.upload_mutex);
        body.upload_aborted = true;
    }
    curl_multi_wakeup(body.multi);
}

// Blocks the calling thread until the body is sent, the service answers, or the upload fails or is
// aborted. Has no time limit of its own, as a pause in feeding is normal here.
UploadResult drive_upload(Body& body) {
    while (true) {
        bool resume = false;
        {
            std::lock_guard lock(body.upload_mutex);
            if (body.upload_aborted) return {UploadState::Failed, "aborted"};
            if (body.upload_done) return {UploadState::Sent, {}};
            // Resuming with nothing to send would only make on_read pause again. The flag is
            // cleared before the transfer moves on, because on_read may set it anew in the same
            // step.
            if (body.upload_paused && (!body.upload.empty() || body.upload_ended)) {
                body.upload_paused = false;
                resume = true;
            }
        }
        // Done after the lock is released: driving the transfer runs on_read, which takes the same
        // non-recursive mutex and would deadlock.
        if (resume) curl_easy_pause(body.easy, CURLPAUSE_CONT);
        perform(body);
        // The service may answer before the body is complete, for instance to refuse it. This is
        // tested before the end of the transfer, so such an answer is not reported as a failure
        // even if the connection closes right after it.
        if (body.headers_done) return {UploadState::Answered, {}};
        if (body.finished) return {UploadState::Failed, error_text(body)};
        // Fed bytes and aborts wake this at once (curl_multi_wakeup).
        curl_multi_poll(body.multi, nullptr, 0, 1000, nullptr);
    }
}

Head wait_headers(Body& body, std::chrono::milliseconds wait) {
    // The headers may have come in during drive_upload already, and then there is no wait at all.
    if (!body.headers_done) drive(body, Clock::now() + wait, [&] { return body.headers_done; });
    if (!body.headers_done) {
        if (body.finished && body.result != CURLE_OK) return {0, error_text(body)};
        return {0, "Timeout was reached"};
    }
    Head head;
    curl_easy_getinfo(body.easy, CURLINFO_RESPONSE_CODE, &head.status);
    return head;
}

// The limit is for one silence and not for the whole answer, as each call sets a new deadline.
// Bytes go before the outcome: if "abc" arrives and the connection then breaks, this call returns
// "abc" and the next one the error. A Timeout leaves the transfer intact, so the caller may ask
// again.
Chunk next_chunk(Body& body, std::chrono::milliseconds wait) {
    if (body.pending.empty() && !body.finished)
        drive(body, Clock::now() + wait, [&] { return !body.pending.empty(); });
    // The exchange leaves pending definitely empty, which a plain move does not promise and the
    // next call relies on.
    if (!body.pending.empty()) return {ChunkKind::Data, std::exchange(body.pending, {}), {}};
    if (!body.finished) return {ChunkKind::Timeout, {}, {}};
    if (body.result != CURLE_OK) return {ChunkKind::Error, {}, error_text(body)};
    return {ChunkKind::End, {}, {}};
}

Text read_to_end(Body& body) {
    // The condition never holds, so only the end of the transfer stops this. After post_form the
    // total limit bounds it; a chunked post has no such limit.
    if (!body.finished) drive(body, Clock::time_point::max(), [] { return false; });
    if (body.result != CURLE_OK) return {false, {}, error_text(body)};
    // Holds just what next_chunk has not handed out yet.
    return {true, std::exchange(body.pending, {}), {}};
}

// Gives 404 as "404 Not Found"; a code that is not in the table comes back as the bare number, so
// 299 gives "299".
std::string status_text(long code) {
    // Every status code registered with a reason phrase (IANA HTTP status code registry).
    static const std::pair<long, const char*> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [c, reason] : kReasons)
        if (c == code) return std::to_string(code) + " " + reason;
    return std::to_string(code);
}

}  // namespace velmora_desktop::transcribe::http
