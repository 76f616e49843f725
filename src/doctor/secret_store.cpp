// Secret store: where the session token lives. The round trip uses an item of its own (account
// "doctor-check"), never the token's item, and its secret is never printed.
#include <random>

#include "doctor/checks.h"
#include "platform/keychain.h"
#include "platform/session_probes.h"

namespace velmora_desktop::doctor {
namespace {

const char* kName = "secret store";
const char* kService = "com.velmora.desktop";
const char* kAccount = "doctor-check";

// Differs from run to run, so an item left over from an earlier check cannot pass for the one just
// written.
std::string random_secret() {
    std::random_device device;
    return "velmora-check-" + std::to_string(device()) + std::to_string(device());
}

}  // namespace

// Looks at the state of the store first, and only then writes, reads and deletes an item. Missing
// service, missing default keyring and locked keyring are told apart because each needs a
// different remedy.
Check check_secret_store() {
    const auto store = platform::probes::probe_secret_store();
    if (!store.present)
        return failure(kName, "no Secret Service on the session bus (" + store.error + ")",
                       "Install and start a Secret Service such as gnome-keyring (package gnome-keyring) in your "
                       "session, then start Velmora again.");
    if (!store.has_default)
        return failure(kName, "the Secret Service has no default keyring",
                       "Create a keyring and make it the default in your keyring manager (for example Passwords "
                       "and Keys).");
    const std::string label = store.collection.empty() ? "default" : store.collection;
    // Tested before the round trip, so the user is told to unlock the keyring instead of reading
    // about a failed write.
    if (store.locked)
        return failure(kName, "the " + label + " keyring is locked",
                       "Unlock the " + label +
                           " keyring in your keyring manager, or log out and back in so that your login unlocks it.");

    const std::string secret = random_secret();
    const std::string advice = "Check the keyring in your keyring manager; Velmora cannot keep you signed in until "
                               "it accepts new items.";
    if (auto error = platform::keychain::store(kService, kAccount, secret))
        return failure(kName, "writing a test item failed: " + *error, advice);
    auto read = platform::keychain::read(kService, kAccount);
    // Deletes before the result of the read is judged, so the returns for a failed or differing
    // read do not skip the clean-up.
    auto removed = platform::keychain::remove(kService, kAccount);
    // Results are judged in the order of the steps: when both reading and deleting failed, the
    // read error is the one reported.
    if (read.error) return failure(kName, "reading the test item back failed: " + *read.error, advice);
    // An absent secret also compares unequal, so an item that was not found is caught here.
    if (read.secret != secret) return failure(kName, "the test item read back differs from what was written", advice);
    if (removed) return failure(kName, "deleting the test item failed: " + *removed, advice);
    // A deletion that reports no error is not taken as proof; if a second read still returns a
    // secret, the check fails.
    auto gone = platform::keychain::read(kService, kAccount);
    if (gone.secret) return failure(kName, "the deleted test item is still there", advice);
    return ok(kName, "the " + label + " keyring is unlocked; a test item was written, read back and deleted");
}

}  // namespace velmora_desktop::doctor
