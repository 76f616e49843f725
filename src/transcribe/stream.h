#pragma once
// The two tasks of one transcription: the stream reader turns the response body into
// StreamEvents; the event dispatcher acts on them. They share only the 64-event channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "transcribe/channel.h"
#include "transcribe/http.h"
#include "transcribe/stream_event.h"

namespace velmora_desktop::transcribe {

inline constexpr std::size_t kChannelCapacity = 64;
inline constexpr const char* kTimeoutMessage = "Transcriptie timeout — probeer het opnieuw";

// Types one token into the focused application; returns the failure text.
using TypeToken = std::function<std::optional<std::string>(const std::string& text)>;

// The window that has the keyboard focus now, as platform::focused_window answers; none: unknown.
using FocusProbe = std::function<std::optional<std::uint64_t>()>;

// Where a stream's tokens may be typed: the window focused at the key release, checked before
// every token. No window (the desktop does not say) means no check.
struct FocusGuard {
    std::optional<std::uint64_t> at_release;
    FocusProbe focused;
};

// Reads until the body ends, fails, stays silent for `inactivity`, or the dispatcher is gone.
// Thread: its own task; blocks while the channel is full.
void run_reader(http::Body& body, Sender<StreamEvent> events, std::chrono::milliseconds inactivity);

// Handles events until the channel is closed and drained. Events of a transcription that a
// newer one has superseded are dropped. Thread: its own task; tokens are typed on it, in order.
// Once the focus has left the window of `guard`, nothing more is typed and the page hears
// "transcribe:focus_moved" (once); it puts the whole text on the clipboard instead.
void run_dispatcher(const AppHandle& app, Receiver<StreamEvent> events,
                    const std::shared_ptr<std::atomic<std::uint64_t>>& generation, std::uint64_t own_generation,
                    bool type_direct, const TypeToken& type_token, const FocusGuard& guard = {});

}  // namespace velmora_desktop::transcribe
