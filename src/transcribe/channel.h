#pragma once
// A bounded first-in-first-out channel with one sending and one receiving end. Send waits while
// the channel is full; dropping the sender closes the channel, which then still delivers what it
// holds; dropping the receiver makes every send fail. Each end is used by one thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora_desktop::transcribe {

template <class T>
struct ChannelCore {
    explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}
    std::mutex mutex;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::deque<T> items;
    const std::size_t capacity;
    bool sender_open = true;
    bool receiver_open = true;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { close(); }

    // Waits for room; false when the receiver is gone (the value is dropped).
    bool send(T value) {
        std::unique_lock lock(core_->mutex);
        core_->not_full.wait(lock,
                             [&] { return !core_->receiver_open || core_->items.size() < core_->capacity; });
        if (!core_->receiver_open) return false;
        core_->items.push_back(std::move(value));
        core_->not_empty.notify_one();
        return true;
    }

    void close() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_open = false;
        }
        core_->not_empty.notify_all();
        core_.reset();
    }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_open = false;
            core_->items.clear();
        }
        core_->not_full.notify_all();
    }

    // The next value; empty once the sender is gone and everything was delivered.
    std::optional<T> receive() {
        std::unique_lock lock(core_->mutex);
        core_->not_empty.wait(lock, [&] { return !core_->items.empty() || !core_->sender_open; });
        if (core_->items.empty()) return std::nullopt;
        T value = std::move(core_->items.front());
        core_->items.pop_front();
        core_->not_full.notify_one();
        return value;
    }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto core = std::make_shared<ChannelCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velmora_desktop::transcribe
