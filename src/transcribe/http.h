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
    std::chrono::milliseconds total{60'000};  // request start to the end of the body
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
