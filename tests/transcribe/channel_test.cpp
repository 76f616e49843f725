/*
 * Checks a bounded channel through its two ends: a send waits while the channel is full, queued
 * values still arrive after the sender has closed, and a send reports false once the receiver is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "transcribe/channel.h"

namespace velmora_desktop::transcribe {
namespace {

TEST(Channel, SendWaitsWhileFullAndResumesWhenSpaceFrees) {
    auto [tx, rx] = make_channel<int>(64);
    std::atomic<int> sent{0};
    // The thread's lambda owns the sender, so it is destroyed with the thread and the final
    // receive finds the channel closed.
    std::thread producer([&, tx = std::move(tx)]() mutable {
        for (int i = 0; i < 65; ++i) {
            ASSERT_TRUE(tx.send(i));
            // Stored only after send has returned, so 65 proves that the blocked send went
            // through.
            sent = i + 1;
        }
    });
    // The 65th send cannot finish before something is received.
    while (sent < 64) std::this_thread::yield();
    EXPECT_EQ(sent.load(), 64);
    EXPECT_EQ(rx.receive(), 0);
    producer.join();
    EXPECT_EQ(sent.load(), 65);
    for (int i = 1; i < 65; ++i) ASSERT_EQ(rx.receive(), i);
    EXPECT_EQ(rx.receive(), std::nullopt);  // sender dropped: closed once drained
}

TEST(Channel, ClosedChannelStillDeliversWhatItHolds) {
    auto [tx, rx] = make_channel<std::string>(4);
    tx.send("a");
    tx.send("b");
    tx.close();
    EXPECT_EQ(rx.receive(), "a");
    EXPECT_EQ(rx.receive(), "b");
    EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto channel = make_channel<int>(1);
    Sender<int> tx = std::move(channel.first);
    ASSERT_TRUE(tx.send(1));
    std::thread blocked([&] { EXPECT_FALSE(tx.send(2)); });  // full: waits, then the receiver goes
    { Receiver<int> gone = std::move(channel.second); }
    blocked.join();
    // Returns false although the channel is still full, instead of waiting for space.
    EXPECT_FALSE(tx.send(3));
}

}  // namespace
}  // namespace velmora_desktop::transcribe
