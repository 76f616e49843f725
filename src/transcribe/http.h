#pragma once
// The transcription request over libcurl: one multipart POST per client, the body read in chunks
// as it arrives. The transfer is driven by whoever asks for the next chunk, so a body nobody
// reads holds the connection still (and the total limit is checked at the next read).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transcribe/form.h"

namespace velmora_desktop::transcribe::http {

struct Limits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{60'000};       // request start to the end of the body
    std::chrono::milliseconds inactivity{30'000};  // longest wait for the next chunk of a stream
};

struct PostRequest {
    std::string url;
    std::string bearer_token;
    std::vector<FormPart> form;
};

struct Body;  // one transfer in progress
struct BodyDeleter {
    void operator()(Body* body) const;
};
using BodyPtr = std::unique_ptr<Body, BodyDeleter>;

struct Response {
    long status = 0;
    BodyPtr body;       // null when error is set
    std::string error;  // the client's text when the request could not be made
};

// Sends the request and returns once the final status and headers are in (or it failed).
// Sets no header beyond "Authorization" and what the multipart body needs. Any thread.
Response post_form(const PostRequest& request, const Limits& limits);

// A POST whose body is sent while it is being made (chunked): `feed_upload` hands over bytes from
// any thread, `end_upload` ends the body. Until then the sending thread runs `drive_upload`.
struct ChunkedRequest {
    std::string url;
    std::string bearer_token;
    std::string content_type;
};

// Prepares the transfer; nothing is sent before drive_upload. Null with `error` set on failure.
BodyPtr open_chunked_post(const ChunkedRequest& request, const Limits& limits, std::string& error);
void feed_upload(Body& body, const void* data, std::size_t size);  // any thread
void end_upload(Body& body);                                       // any thread
// Stops the transfer: the sending thread's drive_upload returns false soon. Any thread.
void abort_upload(Body& body);

enum class UploadState { Sent, Answered, Failed };
struct UploadResult {
    UploadState state = UploadState::Failed;
    std::string error;  // Failed: the client's text ("aborted" after abort_upload)
};
// Sends what is fed until the body has ended (Sent), the service answered early (Answered: a
// refusal, the status and body then read as usual) or the transfer failed. The one thread that
// drives the body meanwhile; afterwards the reader (post-like use: wait_headers, next_chunk).
UploadResult drive_upload(Body& body);
// After drive_upload returned Sent or Answered: waits for the answer's status and headers (at most
// `wait`). The status, or the error when they did not come.
struct Head {
    long status = 0;
    std::string error;
};
Head wait_headers(Body& body, std::chrono::milliseconds wait);

enum class ChunkKind { Data, End, Timeout, Error };
struct Chunk {
    ChunkKind kind = ChunkKind::End;
    std::string data;   // Data: the bytes received since the last call
    std::string error;  // Error: the client's text (the total limit included)
};

// Waits at most `wait` for more of the body. Thread: the body's one reader.
Chunk next_chunk(Body& body, std::chrono::milliseconds wait);

struct Text {
    bool ok = false;
    std::string text;
    std::string error;
};

// Reads the rest of the body (bounded by the total limit).
Text read_to_end(Body& body);

// "401 Unauthorized": the code and the standard reason phrase.
std::string status_text(long code);

}  // namespace velmora_desktop::transcribe::http
