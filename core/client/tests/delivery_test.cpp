// Delivery threads: events wait for room, media are refused when full, queued items outlive the
// engine's senders, and a failing callback ends only its own thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orbenvaile/client/io/delivery.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using test::eventually;
using test::Gate;
using test::runtime;

model::HostEvent log_event(int i) { return {model::HostEvent::Log{std::to_string(i)}}; }

// What a listener was given, readable after the listener is gone.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Records what it gets; holds the first call at a gate when asked to; throws on a chosen event.
class RecordingListener : public engine::HostListener {
public:
    explicit RecordingListener(Gate* hold_first = nullptr, std::string fail_on = {})
        : hold_first_(hold_first), fail_on_(std::move(fail_on)) {}

    void on_event(model::HostEvent event) override {
        const std::string text = std::get<model::HostEvent::Log>(event.value).message;
        {
            std::lock_guard lock(mutex_);
            if (thread_name_.empty()) {
                thread_name_ = rt::this_thread_name();
                char os[16] = {};
                pthread_getname_np(pthread_self(), os, sizeof os);
                os_name_ = os;
            }
            got_.push_back(text);
        }
        {
            std::lock_guard lock(journal_->mutex);
            journal_->entries.push_back(text);
        }
        if (text == fail_on_) throw std::runtime_error("the listener broke");
        if (hold_first_ != nullptr && std::exchange(first_, false)) hold_first_->wait();
    }
    std::vector<std::string> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::shared_ptr<Journal> journal() { return journal_; }
    std::pair<std::string, std::string> names() {
        std::lock_guard lock(mutex_);
        return {thread_name_, os_name_};
    }

private:
    Gate* hold_first_;
    std::string fail_on_;
    bool first_ = true;
    std::mutex mutex_;
    std::vector<std::string> got_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::string thread_name_, os_name_;
};

std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
}

// With the listener held inside a callback, 256 more events are taken; the next send waits until
// the listener returns, then goes on. Nothing is lost and the order holds.
TEST(EventDelivery, BlockedListenerMakesThe257thWait) {
    Gate gate;
    auto listener = std::make_shared<RecordingListener>(&gate);
    auto tx = io::spawn_delivery_thread(listener);
    ASSERT_TRUE(tx.ok());
    std::atomic<int> accepted{0};
    auto sending = runtime().spawn(test::task([&, tx = std::move(tx.value().sender)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i <= 257; ++i) {
            model::HostEvent event = log_event(i);
            co_await io::send_event(tx, std::move(event));
            ++accepted;
            if (i == 0) {
                // Event 0 is inside the callback before the rest are sent.
                while (listener->got().empty()) co_await io::sleep_until(std::chrono::steady_clock::now(), 500);
            }
        }
    }));
    ASSERT_TRUE(gate.someone_waiting());
    ASSERT_TRUE(eventually([&] { return accepted == 257; }));  // event 0, then 256 queued
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(accepted, 257);  // the 257th queued one waits
    EXPECT_FALSE(sending.finished());
    gate.open();
    EXPECT_TRUE(sending.join_blocking().ok());
    EXPECT_EQ(accepted, 258);
    ASSERT_TRUE(eventually([&] { return listener->got().size() == 258; }));
    EXPECT_EQ(listener->got(), numbers(0, 257));
    EXPECT_EQ(listener->names(), (std::pair<std::string, std::string>{"orbenvaile-host-events", "orb-host-events"}));
}

class HeldSink : public engine::MediaSink {
public:
    explicit HeldSink(Gate& gate) : gate_(gate) {}
    void on_video(model::VideoFrame frame) override {
        ids_.push_back(frame.id);
        if (frame.id == 0) gate_.wait();
    }
    void on_audio(model::AudioPacket) override { ++audio_; }
    void on_camera(model::CameraFrame) override { ++camera_; }
    std::vector<std::uint32_t> ids_;
    int audio_ = 0, camera_ = 0;

private:
    Gate& gate_;
};

// With the media sink held, 8 items wait and the ninth offer is refused at once.
TEST(MediaDelivery, BlockedSinkRefusesTheNinthOffer) {
    Gate gate;
    auto sink = std::make_shared<HeldSink>(gate);
    auto tx = io::spawn_media_thread(sink);
    ASSERT_TRUE(tx.ok());
    auto frame = [](std::uint32_t id) { return io::MediaItem{model::VideoFrame{.id = id}}; };
    auto& media = tx.value().sender;
    ASSERT_TRUE(io::offer_media(media, frame(0)));
    ASSERT_TRUE(gate.someone_waiting());
    for (std::uint32_t i = 1; i <= 8; ++i) EXPECT_TRUE(io::offer_media(media, frame(i))) << i;
    EXPECT_FALSE(io::offer_media(media, frame(9)));
    EXPECT_FALSE(io::offer_media(media, io::MediaItem{model::AudioPacket{}}));
    gate.open();
    ASSERT_TRUE(eventually([&] { return io::offer_media(media, io::MediaItem{model::CameraFrame{}}); }));
    { auto gone = std::move(media); }
    std::weak_ptr<HeldSink> weak = sink;
    sink.reset();
    tx.value().thread.join();
    EXPECT_TRUE(weak.expired());  // the thread ended and let go
}

// Events queued before the engine's last sender goes are all delivered afterwards; then the thread
// lets go of the listener and ends.
TEST(EventDelivery, QueuedEventsArriveAfterTheSendersGo) {
    Gate gate;
    auto listener = std::make_shared<RecordingListener>(&gate);
    std::weak_ptr<RecordingListener> weak = listener;
    auto journal = listener->journal();
    auto tx = io::spawn_delivery_thread(listener);
    ASSERT_TRUE(tx.ok());
    {
        auto sender = std::move(tx.value().sender);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send_blocking(log_event(i)));
        ASSERT_TRUE(gate.someone_waiting());
    }  // the sender goes, as when an engine's task ends
    listener.reset();
    gate.open();
    tx.value().thread.join();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(journal->read(), numbers(0, 99));  // the listener went only after the last one
}

// Given the handle of its own thread, and lets go of it in a callback, as a listener does that
// drops its engine's last reference.
class HandleDropper : public engine::HostListener {
public:
    void keep(io::DeliveryThread thread) {
        std::lock_guard lock(mutex_);
        own_ = std::move(thread);
    }
    void on_event(model::HostEvent) override {
        io::DeliveryThread own;
        {
            std::lock_guard lock(mutex_);
            own = std::move(own_);
        }
        own.join();
        returned_ = true;
    }
    std::atomic<bool> returned_{false};

private:
    std::mutex mutex_;
    io::DeliveryThread own_;
};

// On its own thread the handle does not wait for itself: the callback goes on, and the thread
// ends by itself once its queue is closed.
TEST(EventDelivery, AHandleLetGoOnItsOwnThreadLeavesTheThreadToEnd) {
    auto listener = std::make_shared<HandleDropper>();
    std::weak_ptr<HandleDropper> weak = listener;
    auto tx = io::spawn_delivery_thread(listener);
    ASSERT_TRUE(tx.ok());
    listener->keep(std::move(tx.value().thread));
    ASSERT_TRUE(tx.value().sender.send_blocking(log_event(0)));
    ASSERT_TRUE(eventually([&] { return listener->returned_.load(); }));
    listener.reset();
    { auto gone = std::move(tx.value().sender); }
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// A callback that fails ends its own thread only: later events are discarded without error, and
// another engine's thread carries on.
TEST(EventDelivery, FailingCallbackEndsOnlyItsThread) {
    auto failing = std::make_shared<RecordingListener>(nullptr, "1");
    auto healthy = std::make_shared<RecordingListener>();
    auto tx_failing = io::spawn_delivery_thread(failing);
    auto tx_healthy = io::spawn_delivery_thread(healthy);
    ASSERT_TRUE(tx_failing.ok() && tx_healthy.ok());
    std::weak_ptr<RecordingListener> weak = failing;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx_failing.value().sender.send_blocking(log_event(i)) || i > 1);
    ASSERT_TRUE(eventually([&] { return tx_failing.value().sender.closed(); }));
    EXPECT_FALSE(tx_failing.value().sender.send_blocking(log_event(3)));
    EXPECT_TRUE(test::run(io::send_event(tx_failing.value().sender, log_event(4))).ok());  // discarded, no error
    EXPECT_EQ(failing->got(), numbers(0, 1));
    failing.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx_healthy.value().sender.send_blocking(log_event(i)));
    ASSERT_TRUE(eventually([&] { return healthy->got().size() == 3; }));
}

}  // namespace
}  // namespace orbenvaile::client
