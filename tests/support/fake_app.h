#pragma once
// An application handle for tests without a shell: records emitted events, runs main-thread
// work inline, keeps window visibility in a map.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "main/app_handle.h"

namespace velmora_desktop::testing {

struct EmittedEvent {
    std::string name;
    std::string payload;  // JSON text
};

struct FakeApp {
    AppHandle handle;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EmittedEvent> events;
    std::map<std::string, bool> windows{{"main", false}, {"overlay", false}};
    std::vector<int> exits;
    ActivationPolicy policy = ActivationPolicy::Accessory;

    FakeApp();
    std::vector<EmittedEvent> events_named(const std::string& name);
    // Waits until `count` events named `name` were emitted; false on timeout.
    bool wait_for(const std::string& name, std::size_t count, int timeout_ms = 5000);
};

}  // namespace velmora_desktop::testing
