#pragma once
// A value guarded by its own mutex. Every field of the features' state slices is one of these (or
// an atomic), so an operation locks exactly the field it touches and is held only for a read, copy
// or replacement.
#include <mutex>
#include <utility>

namespace velmora_desktop {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::unique_lock lock(mutex_);
        [[maybe_unused]] T old = std::exchange(value_, std::move(value));
        lock.unlock();  // the old value is dropped after the lock is released
    }

    // Runs fn with the value under the lock; fn must not block or take another state lock,
    // except in the one documented nesting (recording -> recorder).
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    T& unsafe_ref() { return value_; }  // only while holding lock()

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace velmora_desktop
