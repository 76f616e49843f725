/*
 * Reads and sets the Wayland clipboard over one connection that a detached thread serves. Once
 * that thread runs, calls such as snapshot() and offer() hand it closures through run(), which
 * queues them, wakes the thread and blocks until they are done. The event handlers record offers,
 * reads and cancellations in the Connection under its mutex, and `changed` wakes callers waiting
 * on those records. The bytes move outside that thread: the caller of snapshot() reads the pipes,
 * and a separate thread answers each request for our own data.
 */
#include "platform/linux/wayland/clipboard_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace velmora_desktop::platform::clipboard_control {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxTypeBytes = 32u << 20;  // a type larger than this is not kept
constexpr auto kReadLimit = 1500ms;               // for all of a snapshot's types together

// One selection offered by this process. The map in Connection, the writer threads and the waiters
// share it, so it can outlive its removal from the map in on_cancelled().
struct Source {
    uint64_t id = 0;
    zwlr_data_control_source_v1* proxy = nullptr;
    std::shared_ptr<const Contents> contents;
    // Counts requests, not pastes: a program that asks for two types adds 2.
    unsigned reads = 0;
    unsigned writing = 0;  // answers still being written
    bool cancelled = false;
};

// The fields above the mutex are set in connection() before the thread starts and stay unchanged
// afterwards, so they are read without the lock.
struct Connection {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    int wake = -1;  // eventfd: tasks are waiting

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool lost = false;
    std::deque<std::function<void()>> tasks;                                 // run on the connection's thread
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;  // offer -> its types
    zwlr_data_control_offer_v1* selection = nullptr;
    // Tells two selections apart even when a new offer gets the address of a destroyed one.
    uint64_t selection_generation = 0;
    std::map<uint64_t, std::shared_ptr<Source>> sources;
    // Number of the newest selection set through offer(), emptying included. The first number
    // handed out is 1, so 0 can mean failure.
    uint64_t next_source = 0;
};

// Held for the whole of connection(), so that two threads cannot both connect. It is taken before
// a Connection's mutex, not after it.
std::mutex connection_mutex;
std::shared_ptr<Connection> current;
// Connections that were lost stay allocated: writer threads and late events may still use them.
std::vector<std::shared_ptr<Connection>> lost_connections;

// --- events (on the connection's thread) ---

void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    c->offers[offer].emplace_back(type);
}
const zwlr_data_control_offer_v1_listener kOffer = {on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* c = static_cast<Connection*>(data);
    {
        std::lock_guard lock(c->mutex);
        c->offers[offer];
    }
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, c);
}

// A null `offer` means the clipboard is empty. The offer being replaced is destroyed here, so
// other code may use an offer pointer only in a task that has first compared it with `selection`.
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    if (c->selection && c->selection != offer) {
        c->offers.erase(c->selection);
        zwlr_data_control_offer_v1_destroy(c->selection);
    }
    c->selection = offer;
    ++c->selection_generation;
    c->changed.notify_all();
}

void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    c->lost = true;  // the seat went away
    c->changed.notify_all();
}
const zwlr_data_control_device_v1_listener kDevice = {on_data_offer, on_selection, on_finished};

// Call with the mutex held. Gives null once on_cancelled() has removed the source.
std::shared_ptr<Source> source_of(Connection& c, zwlr_data_control_source_v1* proxy) {
    for (auto& [id, s] : c.sources)
        if (s->proxy == proxy) return s;
    return nullptr;
}

void on_send(void* data, zwlr_data_control_source_v1* proxy, const char* type, int32_t fd) {
    auto* c = static_cast<Connection*>(data);
    std::shared_ptr<Source> s;
    {
        std::lock_guard lock(c->mutex);
        s = source_of(*c, proxy);
        if (s) {
            // Both counts rise under one lock before the writer starts, so wait_for_read() cannot
            // see the new read without its pending answer.
            ++s->reads;
            ++s->writing;
        }
    }
    if (!s) {
        close(fd);
        return;
    }
    // Written by a thread of its own: a reader that stalls must not hold up the connection.
    std::string wanted = type;
    std::thread([c, s, wanted, fd] {
        const std::string* bytes = nullptr;
        for (const Item& item : s->contents->items)
            if (item.type == wanted) bytes = &item.data;
        if (bytes) {
            // A pipe may take only part of the data: with 100000 bytes and a first write of 65536,
            // the next write starts at 65536 and asks for 34464.
            for (std::size_t at = 0; at < bytes->size();) {
                ssize_t n = write(fd, bytes->data() + at, bytes->size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        }
        // Closed before the count drops, so the end of the data is already sent when a waiter
        // wakes.
        close(fd);
        std::lock_guard lock(c->mutex);
        --s->writing;
        c->changed.notify_all();
    }).detach();
}

// The compositor has dropped this source, for instance because another selection replaced it. From
// here its number gives 0 in reads() and false in still_selected(), while writer threads finish
// with their own reference.
void on_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
    auto* c = static_cast<Connection*>(data);
    std::lock_guard lock(c->mutex);
    if (auto s = source_of(*c, proxy)) {
        s->cancelled = true;
        c->sources.erase(s->id);
    }
    zwlr_data_control_source_v1_destroy(proxy);
    c->changed.notify_all();
}
const zwlr_data_control_source_v1_listener kSource = {on_send, on_cancelled};

// Keeps the first seat. The manager is bound at version 1, whose device events are the three that
// kDevice handles.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* c = static_cast<Connection*>(data);
    if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        c->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

// The connection's thread: reads events and runs the tasks other threads hand it, so that only
// this thread ever touches the Wayland objects.
void serve(std::shared_ptr<Connection> c) {
    pthread_setname_np(pthread_self(), "velmora-clipbrd");
    wl_display* d = c->display;
    for (;;) {
        while (wl_display_prepare_read(d) != 0)
            if (wl_display_dispatch_pending(d) < 0) break;
        wl_display_flush(d);
        pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {c->wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(d);
            break;
        }
        // A prepared read has to end in a read or a cancel. When only `wake` fired there is
        // nothing to read, so it is cancelled.
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(d) < 0) break;
        } else {
            wl_display_cancel_read(d);
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if (wl_display_dispatch_pending(d) < 0) break;
        // The eventfd is cleared before the queue is taken. The other way round, a task queued
        // between the two steps would lose its wake-up and sit there until the next event. One
        // read clears several wakes, which is enough because the whole queue is taken.
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!read(c->wake, &n, sizeof n);
        }
        std::deque<std::function<void()>> tasks;
        {
            // Moved out so that the tasks run without the mutex, which they may lock themselves.
            std::lock_guard lock(c->mutex);
            tasks.swap(c->tasks);
        }
        for (auto& task : tasks) task();
        if (wl_display_flush(d) < 0 && errno != EAGAIN) break;
    }
    std::lock_guard lock(c->mutex);
    c->lost = true;                      // the compositor went away: the next call connects again
    for (auto& task : c->tasks) task();  // each one sees `lost`
    c->tasks.clear();
    c->changed.notify_all();
}

// Runs `task` on the connection's thread and waits for it; false when the connection is lost.
bool run(Connection& c, std::function<void()> task) {
    // Shared because std::function needs a copyable closure and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        // The caller must not hold the mutex or be on the connection's thread, which would then
        // wait for itself. Checking `lost` and queuing under one lock keeps a task from landing in
        // the queue after serve() has emptied it for the last time.
        std::lock_guard lock(c.mutex);
        if (c.lost) return false;
        c.tasks.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    uint64_t one = 1;
    (void)!write(c.wake, &one, sizeof one);
    finished.wait();
    std::lock_guard lock(c.mutex);
    return !c.lost;
}

// The setup roundtrips dispatch events on the calling thread, which works because serve() starts
// only after them; from then on only its thread may dispatch.
std::shared_ptr<Connection> connection(std::string& error) {
    std::lock_guard lock(connection_mutex);
    if (current) {
        std::lock_guard state(current->mutex);
        if (!current->lost) return current;
        lost_connections.push_back(current);
    }
    auto c = std::make_shared<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display) {
        error = "cannot reach the Wayland compositor for the clipboard";
        return nullptr;
    }
    wl_registry* registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(registry, &kRegistry, c.get());
    wl_display_roundtrip(c->display);
    wl_registry_destroy(registry);
    if (!c->seat || !c->manager) {
        error = c->manager ? "the Wayland compositor has no seat"
                           : "the Wayland compositor offers no clipboard control";
        wl_display_disconnect(c->display);
        return nullptr;
    }
    c->device = zwlr_data_control_manager_v1_get_data_device(c->manager, c->seat);
    zwlr_data_control_device_v1_add_listener(c->device, &kDevice, c.get());
    wl_display_roundtrip(c->display);  // the current selection and its types
    // Has to exist before serve() polls it and before `current` is set, since run() writes to it.
    c->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    current = c;
    std::thread(serve, c).detach();  // the connection lives as long as the process needs it
    return c;
}

// Reads one type of the current selection into `out`; false when it could not be read whole.
bool read_type(Connection& c, zwlr_data_control_offer_v1* offer, uint64_t generation, const std::string& type,
               std::chrono::steady_clock::time_point deadline, std::string& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool asked = false;
    run(c, [&] {
        std::lock_guard lock(c.mutex);
        // The selection may have changed since snapshot() looked, and the old offer is then
        // destroyed. `asked` stays false and the type counts as unread.
        if (c.selection != offer || c.selection_generation != generation) return;
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
        asked = true;
    });
    // If our write end stayed open, read() would never report the end of the data.
    close(fds[1]);  // the request carries its own copy
    bool whole = false;
    char buffer[65536];
    while (asked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The types share the deadline: if the first takes 1400 ms, 100 ms are left for the rest.
        // A remainder under 1 ms counts as 0.
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n == 0) {
            // Only the end of the data proves the type complete. A timeout, an error or too many
            // bytes leaves this false, and snapshot() discards the part it got.
            whole = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > kMaxTypeBytes) break;
    }
    close(fds[0]);
    return whole;
}

}  // namespace

std::optional<std::string> open() {
    std::string error;
    if (!connection(error)) return error;
    return std::nullopt;
}

Contents snapshot(std::string& error) {
    Contents contents;
    auto c = connection(error);
    if (!c) return contents;
    zwlr_data_control_offer_v1* offer = nullptr;
    uint64_t generation = 0;
    std::vector<std::string> types;
    std::shared_ptr<const Contents> own;
    if (!run(*c, [&] {
            std::lock_guard lock(c->mutex);
            offer = c->selection;
            generation = c->selection_generation;
            if (offer) types = c->offers[offer];
            // Our own source is the clipboard: its contents are at hand.
            for (auto& [id, s] : c->sources)
                if (!s->cancelled && id == c->next_source) own = s->contents;
        })) {
        error = "lost the connection to the Wayland compositor";
        return contents;
    }
    // Going through the pipe instead would make on_send() count a read, which wait_for_read()
    // could not tell from one by another program.
    if (own && offer) return *own;
    if (!offer) return contents;  // an empty clipboard
    // Set before the reads, so a clipboard whose types all fail still comes back as present, with
    // no items and `error` set.
    contents.present = true;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    for (const std::string& type : types) {
        std::string data;
        if (read_type(*c, offer, generation, type, deadline, data))
            contents.items.push_back({type, std::move(data)});
    }
    if (contents.items.empty() && !types.empty()) error = "no type of the clipboard could be read";
    return contents;
}

uint64_t offer(const Contents& contents, std::string& error) {
    auto c = connection(error);
    if (!c) return 0;
    // Programs may ask for the data long after the caller's object is gone, so the source keeps a
    // copy.
    auto shared = std::make_shared<const Contents>(contents);
    uint64_t id = 0;
    const bool ran = run(*c, [&] {
        if (!contents.present) {
            zwlr_data_control_device_v1_set_selection(c->device, nullptr);
            std::lock_guard lock(c->mutex);
            // Emptying uses up a number too, so the source before it no longer counts as the
            // clipboard in still_selected() and snapshot(). This number has no entry in `sources`.
            id = ++c->next_source;
            return;
        }
        auto s = std::make_shared<Source>();
        s->proxy = zwlr_data_control_manager_v1_create_data_source(c->manager);
        s->contents = shared;
        zwlr_data_control_source_v1_add_listener(s->proxy, &kSource, c.get());
        // The protocol accepts types only before the source is set as the selection.
        for (const Item& item : contents.items)
            zwlr_data_control_source_v1_offer(s->proxy, item.type.c_str());
        {
            std::lock_guard lock(c->mutex);
            // If the last number was 1, this is 2, and still_selected(1) turns false at once,
            // without waiting for the compositor's cancel event.
            s->id = id = ++c->next_source;
            c->sources[id] = s;
        }
        zwlr_data_control_device_v1_set_selection(c->device, s->proxy);
    });
    if (!ran) {
        error = "lost the connection to the Wayland compositor";
        return 0;
    }
    // The compositor has taken the new selection once it answers a sync sent after it.
    struct Sync {
        Connection* c;
        bool done = false;
    };
    auto sync = std::make_shared<Sync>(Sync{c.get()});
    static const wl_callback_listener kDone = {[](void* data, wl_callback* cb, uint32_t) {
        auto* w = static_cast<Sync*>(data);
        std::lock_guard lock(w->c->mutex);
        w->done = true;
        w->c->changed.notify_all();
        wl_callback_destroy(cb);
    }};
    run(*c, [&] { wl_callback_add_listener(wl_display_sync(c->display), &kDone, sync.get()); });
    std::unique_lock lock(c->mutex);
    // A timeout is not reported as a failure: after 500 ms without an answer the number is still
    // returned.
    c->changed.wait_for(lock, 500ms, [&] { return sync->done || c->lost; });
    if (!sync->done) new std::shared_ptr<Sync>(sync);  // kept for a late answer (rare: a stalled compositor)
    return id;
}

unsigned reads(uint64_t source) {
    std::string error;
    auto c = connection(error);
    if (!c) return 0;
    std::lock_guard lock(c->mutex);
    auto it = c->sources.find(source);
    return it == c->sources.end() ? 0 : it->second->reads;
}

bool wait_for_read(uint64_t source, unsigned after, std::chrono::milliseconds timeout) {
    std::string error;
    auto c = connection(error);
    if (!c) return false;
    std::unique_lock lock(c->mutex);
    auto it = c->sources.find(source);
    if (it == c->sources.end()) return false;
    // Keeps the source and its counts alive if on_cancelled() erases the map entry during the
    // wait, which would leave `it` dangling.
    auto s = it->second;
    // With `after` at 0, the first request makes `reads` 1 and `writing` 1, so the wait goes on
    // until the writer brings `writing` back to 0. After a lost connection the read count alone
    // decides the result.
    return c->changed.wait_for(lock, timeout, [&] {
        return c->lost || (s->reads > after && s->writing == 0);
    }) && s->reads > after;
}

bool still_selected(uint64_t source) {
    std::string error;
    auto c = connection(error);
    if (!c) return false;
    std::lock_guard lock(c->mutex);
    auto it = c->sources.find(source);
    return it != c->sources.end() && !it->second->cancelled && source == c->next_source;
}

}  // namespace velmora_desktop::platform::clipboard_control
