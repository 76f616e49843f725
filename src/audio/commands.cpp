// The recording session: start_recording, stop_recording, is_recording. Main thread.
// Lock order: recording -> recorder -> the recorder's samples; `recording` is held for each whole
// command, so the three never overlap.
#include "audio/commands.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "audio/level_emitter.h"
#include "audio/recorder.h"
#include "base/log.h"
#include "platform/desktop_windows.h"

namespace velmora_desktop::commands {
namespace {

std::string length_text(std::uint32_t seconds) {
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string recording_limit_message(std::uint32_t seconds) {
    return "Maximum recording length reached (" + length_text(seconds) +
           "). What was recorded so far is transcribed when you stop.";
}

Outcome start_recording(const AppHandle& app, audio::RecordingState& state, audio::EncodedSink on_encoded) {
    auto hold = state.recording.lock();
    bool& recording = state.recording.unsafe_ref();
    if (recording) return Outcome::fail("Already recording");

    log::core().info("start_recording: creating recorder...");
    audio::NewRecorder created = audio::new_recorder();
    if (!created.recorder) {
        log::core().error("Failed to create recorder: {}", created.error);
        return Outcome::fail(created.error);
    }
    const std::uint32_t max_seconds = state.max_recording_seconds.load();
    created.recorder->max_seconds = max_seconds;
    created.recorder->on_full = [app, max_seconds] {
        log::core().warn("Recording reached its maximum length of {} s; later audio is not kept",
                         max_seconds);
        emit_event(app, "overlay:message",
                   Json{{"text", recording_limit_message(max_seconds)}, {"durationMs", 5000}});
    };
    created.recorder->on_encoded = std::move(on_encoded);
    std::shared_ptr<const audio::LevelCell> level = created.recorder->level;
    if (auto failed = audio::start(*created.recorder)) {
        log::core().error("Failed to start recorder: {}", *failed);
        return Outcome::fail(*failed);  // the recorder and anything it opened are dropped here
    }
    state.recorder.set(std::move(created.recorder));

    recording = true;
    log::core().info("start_recording: recording!");
    emit_event(app, "overlay:state", "recording");

    // Each recording gets a stop flag of its own. With one shared flag, an emitter asleep during a
    // stop and a quick restart would miss the stop and keep running beside the new one. Only
    // these commands touch the field, under `recording`.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    state.level_stop = stop;
    try {
        std::thread(audio::run_level_emitter, app, stop, level).detach();
    } catch (const std::system_error& e) {
        log::core().error("Could not start the level emitter: {}", e.what());  // recording goes on
    }
    return Outcome::none();
}

Outcome stop_recording(const AppHandle& app, audio::RecordingState& state) {
    auto hold = state.recording.lock();
    bool& recording = state.recording.unsafe_ref();
    if (!recording) return Outcome::fail("Not recording");

    // Where the user was at the release: the text goes there or, if the focus moves, nowhere.
    state.focus_at_release.set(platform::focused_window());
    state.level_stop->exchange(true);
    emit_event(app, "overlay:state", "transcribing");

    // The microphone is freed before anything else happens to the audio.
    state.recorder.with([](std::unique_ptr<audio::AudioRecorder>& r) {
        if (r) audio::release_mic(*r);
    });
    std::unique_ptr<audio::AudioRecorder> recorder =
        state.recorder.with([](std::unique_ptr<audio::AudioRecorder>& r) { return std::move(r); });
    recording = false;
    if (!recorder) return Outcome::fail("No recorder found");

    audio::Finished finished = audio::finish(std::move(*recorder));
    if (!finished.ok()) return Outcome::fail(finished.error);
    log::core().info("stop_recording: WAV size = {} bytes", finished.flac.size());
    return Outcome::of(wire::bytes(std::move(finished.flac)));
}

Outcome is_recording(audio::RecordingState& state) { return Outcome::of(state.recording.get()); }

}  // namespace velmora_desktop::commands
