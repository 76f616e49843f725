/*
 * Turns the response body into StreamEvents: received bytes go into an SseBuffer, finished data
 * lines come out of it, and each is decoded and sent in order. Silence and read failures are sent
 * as "error" events built here, so the dispatcher learns of them through the same channel as the
 * service's own events. A normal end of the body sends nothing.
 */
#include "base/log.h"
#include "transcribe/sse.h"
#include "transcribe/stream.h"

namespace velmora_desktop::transcribe {
namespace {

StreamEvent error_event(std::string message) {
    StreamEvent event;
    event.type = "error";
    event.message = std::move(message);
    return event;
}

}  // namespace

void run_reader(http::Body& body, Sender<StreamEvent> events, std::chrono::milliseconds inactivity) {
    SseBuffer buffer;
    while (true) {
        http::Chunk chunk = http::next_chunk(body, inactivity);
        switch (chunk.kind) {
            case http::ChunkKind::Timeout: {
                log::transcribe().error("SSE stream inactivity timeout ({}s)", inactivity.count() / 1000.0);
                events.send(error_event(kTimeoutMessage));
                return;
            }
            case http::ChunkKind::Error: {
                log::transcribe().error("SSE stream error: {}", chunk.error);
                events.send(error_event("Stream error: " + chunk.error));
                return;
            }
            case http::ChunkKind::End:
                return;  // an event without its closing empty line is dropped with the buffer
            case http::ChunkKind::Data:
                break;
        }
        append_chunk(buffer, chunk.data);
        for (const std::string& line : take_data_lines(buffer)) {
            Decoded decoded = decode_event(line);
            if (!decoded.event) {
                log::transcribe().warn("Failed to parse SSE event: {} - {}", decoded.error, line);
                // One undecodable line costs only itself; the lines after it are still sent.
                continue;
            }
            // A failed send means the dispatcher is gone, so reading on would serve nobody.
            if (!events.send(std::move(*decoded.event))) return;
        }
    }
}

}  // namespace velmora_desktop::transcribe
