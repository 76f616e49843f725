#pragma once
// Whether this process may synthesise keyboard input for other applications.
// macOS: the Accessibility trust (AXIsProcessTrusted / AXIsProcessTrustedWithOptions).
// Linux: X11 has no such permission; the answer is whether typing is possible at all, that is
// whether the X display opens and offers the XTEST extension. Any thread.
namespace velmora_desktop::platform {

// Answers without prompting.
bool accessibility_trusted();

// Answers like accessibility_trusted, but on macOS asks the system to show its permission prompt
// when the process is not trusted. Linux has no prompt: same as accessibility_trusted.
bool request_accessibility();

}  // namespace velmora_desktop::platform
