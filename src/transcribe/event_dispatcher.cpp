#include "base/log.h"
#include "transcribe/stream.h"

namespace velmora_desktop::transcribe {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// `typing_failed` is per stream: the page hears of the first token that could not be typed, so it
// can put the whole text on the clipboard when the result arrives instead of reporting it typed.
struct Typing {
    bool failed = false;
    bool focus_moved = false;
};

// Whether the focus is still where it was at the release (or cannot be known).
bool focus_stayed(const FocusGuard& guard) {
    if (!guard.at_release || !guard.focused) return true;
    return guard.focused() == guard.at_release;
}

void handle(const AppHandle& app, const StreamEvent& event, bool type_direct, const TypeToken& type_token,
            const FocusGuard& guard, Typing& typing) {
    if (event.type == "stt_done") {
        emit_event(app, "transcribe:stt_done", optional_text(event.raw_transcript));
    } else if (event.type == "token") {
        if (!type_direct || !event.token || typing.focus_moved) return;
        if (!focus_stayed(guard)) {
            typing.focus_moved = true;
            log::transcribe().warn("The focus moved to another window: typing stops, the text goes to the clipboard");
            emit_event(app, "transcribe:focus_moved", nullptr);
            return;
        }
        if (auto error = type_token(*event.token)) {
            log::transcribe().error("Failed to type token: {}", *error);
            if (!typing.failed) emit_event(app, "transcribe:type_failed", *error);
            typing.failed = true;
        }
    } else if (event.type == "done") {
        // Json objects keep their keys sorted, which is also the order the pages expect.
        Json payload = Json::object();
        payload["id"] = optional_text(event.id);
        payload["polishedText"] = optional_text(event.polished_text);
        payload["processingMs"] = event.processing_ms ? Json(*event.processing_ms) : Json(nullptr);
        emit_event(app, "transcribe:done", payload);
        emit_event(app, "overlay:state", "idle");
    } else if (event.type == "error") {
        emit_event(app, "transcribe:error", optional_text(event.message));
        emit_event(app, "overlay:state", "idle");
    }
}

}  // namespace

void run_dispatcher(const AppHandle& app, Receiver<StreamEvent> events,
                    const std::shared_ptr<std::atomic<std::uint64_t>>& generation,
                    std::uint64_t own_generation, bool type_direct, const TypeToken& type_token,
                    const FocusGuard& guard) {
    Typing typing;
    if (type_direct && !guard.at_release)
        log::transcribe().info("The focused window cannot be known here: no check that it stays the same");
    while (std::optional<StreamEvent> event = events.receive()) {
        if (generation->load() != own_generation) {
            log::transcribe().info("Skipping stale transcription event (gen {} superseded)", own_generation);
            continue;
        }
        handle(app, *event, type_direct, type_token, guard, typing);
    }
}

}  // namespace velmora_desktop::transcribe
