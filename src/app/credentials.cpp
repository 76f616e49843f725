/*
 * Builds the API base and puts keychain work on one queue, so the start-up token read can have a
 * time limit and be left behind when that passes.
 */
#include "app/credentials.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/service_address.h"
#include "platform/keychain.h"

namespace velmora_desktop {

runtime::SerialQueue& keychain_queue() {
    static auto* queue = new runtime::SerialQueue;  // never destroyed: its thread outlives main
    return *queue;
}

std::string api_base(const std::string& origin) { return origin + "/api/v1"; }

void load_stored_token(AppState& state, std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> token;
    };
    // Shared ownership keeps the mutex and flag alive for a read that ends after this function has
    // returned.
    auto shared = std::make_shared<Shared>();
    keychain_queue().post([shared] {
        auto result = platform::keychain::read(kKeychainService, kKeychainAccount);
        std::lock_guard lock(shared->m);
        if (!result.error && result.secret && !result.secret->empty() && !has_control_characters(*result.secret))
            shared->token = result.secret;
        shared->done = true;
        shared->cv.notify_all();
    });

    std::unique_lock lock(shared->m);
    // The predicate also covers a read that finished before the wait began, whose notification
    // nobody heard.
    if (shared->cv.wait_for(lock, limit, [&] { return shared->done; }) && shared->token)
        state.transcribe.auth_token.set(std::move(shared->token));
}

}  // namespace velmora_desktop
