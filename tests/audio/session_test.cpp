// Recording session rules that need no microphone.
#include <gtest/gtest.h>

#include "audio/recorder.h"
#include "audio/commands.h"
#include "support/fake_app.h"

namespace velmora_desktop {
namespace {

// A stop without a recording must send no event, so the overlay doesn't react to a stray key
// release.
TEST(Session, StopWhileIdleIsRefusedSilently) {
    testing::FakeApp app;
    audio::RecordingState state;
    auto out = commands::stop_recording(app.handle, state);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Not recording");
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(commands::is_recording(state).value, false);
}

// Sets the flag by hand but leaves the recorder empty. The stop reports the error and still clears
// the flag, otherwise every later start would be refused; the second stop confirms it.
TEST(Session, FlagWithoutRecorderEndsTheRecording) {
    testing::FakeApp app;
    audio::RecordingState state;
    state.recording.set(true);
    auto out = commands::stop_recording(app.handle, state);
    EXPECT_EQ(out.error, "No recorder found");
    ASSERT_EQ(app.events_named("overlay:state").size(), 1u);
    // The raw payload is compared here, so the JSON quotes are part of the expected text.
    EXPECT_EQ(app.events_named("overlay:state")[0].payload, "\"transcribing\"");
    EXPECT_EQ(commands::is_recording(state).value, false);
    EXPECT_EQ(commands::stop_recording(app.handle, state).error, "Not recording");
}

TEST(Session, StartWhileRecordingLeavesTheRecordingAlone) {
    testing::FakeApp app;
    audio::RecordingState state;
    state.recording.set(true);
    auto kept = std::make_unique<audio::AudioRecorder>();
    // The address is noted before ownership moves into the state. Finding the same address
    // afterwards shows that the refused start didn't replace the recorder.
    auto* kept_ptr = kept.get();
    state.recorder.set(std::move(kept));
    auto out = commands::start_recording(app.handle, state);
    EXPECT_EQ(out.error, "Already recording");
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(state.recorder.with([](auto& r) { return r.get(); }), kept_ptr);
}

}  // namespace
}  // namespace velmora_desktop
