/*
 * Rejects start and stop without touching the state, so is_recording only reports the flag as
 * AppState holds it.
 */
#include "main/commands.h"

namespace velmora_desktop::commands {

Outcome start_recording(const AppHandle&, AppState&) { return Outcome::fail("not available yet"); }
Outcome stop_recording(const AppHandle&, AppState&) { return Outcome::fail("not available yet"); }
Outcome is_recording(AppState& state) { return Outcome::of(state.recording.get()); }

}  // namespace velmora_desktop::commands
