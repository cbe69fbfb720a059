// The runtime's queue and notifier.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orbenvaile/client/rt/channel.hpp"
#include "orbenvaile/client/rt/notifier.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using test::eventually;
using test::run;
using test::runtime;

std::vector<int> drain(rt::Receiver<int>& rx) {
    std::vector<int> got;
    while (auto v = rx.try_receive()) got.push_back(*v);
    return got;
}

TEST(Channel, OfferNeverWaits) {
    auto [tx, rx] = rt::channel<int>(2);
    EXPECT_EQ(tx.offer(1), rt::Offer::sent);
    EXPECT_EQ(tx.offer(2), rt::Offer::sent);
    EXPECT_EQ(tx.offer(3), rt::Offer::full);  // dropped
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(tx.offer(4), rt::Offer::sent);
    EXPECT_EQ(drain(rx), (std::vector<int>{2, 4}));
}

// Several senders wait for room; each gets in as the receiver takes an item, none is lost.
TEST(Channel, WaitingSendersGetIn) {
    auto [tx, rx] = rt::channel<int>(1);
    ASSERT_EQ(tx.offer(0), rt::Offer::sent);
    std::atomic<int> sent{0};
    std::vector<rt::JoinHandle<void>> senders;
    for (int i = 1; i <= 3; ++i) {
        senders.push_back(runtime().spawn(test::task([tx = tx, i, &sent]() mutable -> asio::awaitable<void> {
            co_await tx.send(i);
            ++sent;
        })));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sent, 0);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
        auto v = rx.receive_blocking();
        ASSERT_TRUE(v);
        got.push_back(*v);
    }
    for (auto& s : senders) EXPECT_TRUE(s.join_blocking().ok());
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Channel, AbortedSenderLeavesNothingBehind) {
    auto [tx, rx] = rt::channel<int>(1);
    ASSERT_EQ(tx.offer(0), rt::Offer::sent);
    auto waiting = runtime().spawn(test::task([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(9); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waiting.abort();
    auto r = waiting.join_blocking();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "aborted");
    EXPECT_EQ(drain(rx), (std::vector<int>{0}));
}

// The queue closes with its last sender; what was queued still arrives, then the end.
TEST(Channel, ClosesAfterLastSenderAndDrains) {
    auto [tx, rx] = rt::channel<int>(8);
    auto second = tx;
    ASSERT_EQ(tx.offer(1), rt::Offer::sent);
    ASSERT_EQ(second.offer(2), rt::Offer::sent);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.finished());
    { auto gone = std::move(second); }
    EXPECT_EQ(rx.receive_blocking(), 1);
    EXPECT_FALSE(rx.finished());
    EXPECT_EQ(rx.receive_blocking(), 2);
    EXPECT_TRUE(rx.finished());
    EXPECT_EQ(rx.receive_blocking(), std::nullopt);

    // A task waiting to receive learns of the close too.
    auto [tx2, rx2] = rt::channel<int>(8);
    auto receiver = runtime().spawn(test::task([rx2 = std::move(rx2)]() mutable -> asio::awaitable<int> {
        int sum = 0;
        while (auto v = co_await rx2.receive()) sum += *v;
        co_return sum;
    }));
    ASSERT_EQ(tx2.offer(20), rt::Offer::sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(tx2.offer(22), rt::Offer::sent);
    { auto gone = std::move(tx2); }
    EXPECT_EQ(receiver.join_blocking().value(), 42);
}

// Once the receiver is gone nothing waits: sends drop their item, offers say closed.
TEST(Channel, ReceiverGoneReleasesSenders) {
    auto [tx, rx] = rt::channel<int>(1);
    ASSERT_EQ(tx.offer(0), rt::Offer::sent);
    auto waiting = runtime().spawn(test::task([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(1); }));
    std::thread blocked([tx = tx]() mutable { EXPECT_FALSE(tx.send_blocking(2)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    { auto gone = std::move(rx); }
    EXPECT_TRUE(waiting.join_blocking().ok());
    blocked.join();
    EXPECT_TRUE(tx.closed());
    EXPECT_EQ(tx.offer(3), rt::Offer::closed);
    EXPECT_TRUE(run(tx.send(4)).ok());
}

TEST(Notifier, KeepsOneSignal) {
    rt::Notifier n;
    n.notify();
    n.notify();
    EXPECT_TRUE(run(n.wait()).ok());  // the stored signal
    EXPECT_FALSE(n.try_take());      // only one was kept

    auto waiter = runtime().spawn(n.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(waiter.finished());
    n.notify();
    EXPECT_TRUE(waiter.join_blocking().ok());
    EXPECT_FALSE(n.try_take());

    // An aborted wait leaves the next signal for the next wait.
    auto aborted = runtime().spawn(n.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    aborted.abort();
    EXPECT_EQ(aborted.join_blocking().error(), "aborted");
    n.notify();
    EXPECT_TRUE(n.try_take());
}

}  // namespace
}  // namespace orbenvaile::client
