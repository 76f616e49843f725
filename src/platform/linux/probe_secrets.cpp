// The secret store question of the self-check through libsecret: is a Secret Service on the
// session bus, and is its default collection there and unlocked. Nothing here unlocks or prompts.
#include <libsecret/secret.h>

#include "platform/session_probes.h"

namespace velmora_desktop::platform::probes {

SecretStore probe_secret_store() {
    SecretStore out;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        out.error = error && error->message ? error->message : "no Secret Service";
        if (error) g_error_free(error);
        return out;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        out.error = error->message ? error->message : "no Secret Service";
        g_error_free(error);
        if (collection) g_object_unref(collection);
        g_object_unref(service);
        return out;
    }
    out.present = true;
    if (collection) {
        out.has_default = true;
        out.locked = secret_collection_get_locked(collection);
        if (gchar* label = secret_collection_get_label(collection)) {
            out.collection = label;
            g_free(label);
        }
        g_object_unref(collection);
    }
    g_object_unref(service);
    return out;
}

}  // namespace velmora_desktop::platform::probes
