// Secret Service through libsecret's synchronous calls. They block the calling thread (the
// application runs them on one keychain thread, never on the window thread) without running a
// nested event loop.
// There is no fallback store: when the Secret Service is unreachable the call fails.
#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace velmora_desktop::platform::keychain {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.velmora.desktop.Token",
        SECRET_SCHEMA_DONT_MATCH_NAME,  // items stored by other Secret Service clients match too
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "Secret Service failure";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::optional<std::string> store(const std::string& service, const std::string& account,
                                 const std::string& secret) {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                             "Velmora session token", secret.c_str(), nullptr,
                                             &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (!ok || error) return take_error(error);
    return std::nullopt;
}

ReadResult read(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                service.c_str(), "account", account.c_str(),
                                                nullptr);
    if (error) return {std::nullopt, take_error(error)};
    if (!secret) return {};
    std::string value(secret);
    secret_password_free(secret);
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        return {std::nullopt, "stored secret is not valid UTF-8"};
    return {std::move(value), std::nullopt};
}

std::optional<std::string> remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return take_error(error);  // "nothing removed" is not an error
    return std::nullopt;
}

}  // namespace velmora_desktop::platform::keychain
