#pragma once
// The checks of the self-check. Each one is independent of the others, opens and closes what it
// needs and returns within about a second, so they run side by side. Any thread.
#include <string>

#include "doctor/check.h"
#include "doctor/session.h"

namespace velmora_desktop::doctor {

// The default input opens and delivers samples; says whether they were sound or silence.
Check check_microphone();

// A Secret Service is there, its default collection is unlocked, and a test item can be written,
// read back and deleted (never the session token's item).
Check check_secret_store();

// The X display is reachable with XTEST and XInput 2.2; a Wayland session is named as such.
Check check_display(const Session& session);

// The combination (front-end notation) can be grabbed; it is given back at once.
Check check_shortcut(const Session& session, const std::string& shortcut);

// The origin obeys the transport rule and answers GET /api/health, and how fast.
Check check_service(const std::string& origin, bool release);

// A synthesised keystroke reaches a window of this process.
Check check_typing(const Session& session);

}  // namespace velmora_desktop::doctor
