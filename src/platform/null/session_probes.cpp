/*
 * Probes nothing: the display and secret store results carry only the shared error text over their
 * defaults, the keystroke probe answers NoDisplay, and no running instance is reported.
 */
#include "platform/session_probes.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform::probes {

void prepare_for_threads() {}

Display probe_display() {
    Display d;
    d.error = null::kUnavailable;
    return d;
}

KeystrokeProbe keystroke_reaches_own_window() { return {Keystroke::NoDisplay, null::kUnavailable}; }

bool velmora_running() { return false; }

SecretStore probe_secret_store() {
    SecretStore s;
    s.error = null::kUnavailable;
    return s;
}

}  // namespace velmora_desktop::platform::probes
