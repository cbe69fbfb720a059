// Many threads at once use the runtime's primitives: tasks spawned, aborted and joined from
// several threads, queues with many senders, delivery threads started and left. Meant for the
// ThreadSanitizer build (scripts/tsan); bounded so that it is quick in the ordinary one too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/client/rt/channel.hpp"
#include "orbenvaile/client/rt/notifier.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using test::runtime;

class CountingListener : public engine::HostListener {
public:
    explicit CountingListener(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
    void on_event(model::HostEvent) override { ++*count_; }

private:
    std::shared_ptr<std::atomic<int>> count_;
};

TEST(Stress, RuntimeFromManyThreads) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> received{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &received] {
            std::mt19937 random(1234 + static_cast<unsigned>(t));
            for (int round = 0; round < kRounds; ++round) {
                // A consumer task on a small queue fed by two senders: a task and this thread.
                auto [tx, rx] = rt::channel<int>(4);
                auto notifier = std::make_shared<rt::Notifier>();
                rx.watch(notifier);
                auto consumer = runtime().spawn(test::task([rx = std::move(rx), &received]() mutable -> asio::awaitable<int> {
                    int n = 0;
                    while (auto v = co_await rx.receive()) n += *v;
                    received += n;
                    co_return n;
                }));
                auto producer = runtime().spawn(test::task([tx = tx]() mutable -> asio::awaitable<void> {
                    for (int i = 0; i < 20; ++i) co_await tx.send(1);
                }));
                for (int i = 0; i < 20; ++i) EXPECT_TRUE(tx.send_blocking(1));
                { auto gone = std::move(tx); }
                // Sometimes the producer is aborted half-way; the consumer still ends.
                if (random() % 3 == 0) producer.abort();
                (void)producer.join_blocking();
                auto sum = consumer.join_blocking();
                ASSERT_TRUE(sum.ok());
                EXPECT_GE(sum.value(), 20);

                // A delivery thread that outlives its sender.
                auto count = std::make_shared<std::atomic<int>>(0);
                auto events = io::spawn_delivery_thread(std::make_shared<CountingListener>(count));
                ASSERT_TRUE(events.ok());
                for (int i = 0; i < 5; ++i) events.value().sender.offer(model::HostEvent{model::HostEvent::Log{"x"}});
                notifier->notify();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GE(received.load(), kThreads * kRounds * 20);
}

}  // namespace
}  // namespace orbenvaile::client

#include "host_engine_fixture.hpp"

namespace orbenvaile::client {
namespace {

// Engines started and stopped from several threads at once, each with a viewer admitted over
// loopback, while the application calls into them from its delivery threads.
TEST(Stress, HostEnginesFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&admitted] {
            for (int round = 0; round < kRounds; ++round) {
                auto signer = std::make_shared<test::KeySigner>();
                auto events = std::make_shared<test::HostEvents>();
                auto weak = std::make_shared<std::weak_ptr<engine::HostEngine>>();
                events->on_approval = [weak](const model::ApprovalRequest& r) {
                    if (auto h = weak->lock()) h->approve(r.id, true);
                };
                auto started = engine::HostEngine::start(test::HostEngineFixture::loopback_options(), signer,
                                                         std::make_shared<engine::MemorySecretStore>(), events);
                ASSERT_TRUE(started.ok());
                auto host = started.value();
                *weak = host;
                host->set_guest_code("abcd-efgh");

                session::ViewerSettings s;
                s.options.protocol = model::ProtocolVersion::V3;
                s.options.host = "127.0.0.1";
                s.options.control_port = host->control_port();
                s.options.trusted_host_key = signer->public_key();
                s.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
                s.options.width = 800;
                s.options.height = 600;
                test::ScriptedViewer viewer(std::move(s));
                if (viewer.run_until([&] { return !events->of<model::HostEvent::ViewerReady>().empty(); })) ++admitted;
                host->set_can_prompt(round % 2 == 0);  // operations race the task
                host->stop();
                EXPECT_TRUE(host->task_for_testing().join_blocking().ok());
                std::weak_ptr<test::HostEvents> listener = events;
                events.reset();
                EXPECT_TRUE(test::eventually([&] { return listener.expired(); }));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace orbenvaile::client
