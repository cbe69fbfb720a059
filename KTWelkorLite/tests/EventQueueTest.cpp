#include <gtest/gtest.h>

#include "ErrorText.hpp"

#include "KTWelkorLite/Errors.hpp"
#include "QueueHarness.hpp"
#include "dispatch/SerialExecutor.hpp"

using namespace welkortest;

namespace {


WelkorHTTPResponse answer(std::int64_t status, std::string body = {}, std::optional<double> retryAfter = std::nullopt) {
    return {status, std::move(body), retryAfter};
}

struct Scenario {
    const char* name;
    std::function<void(Harness&)> run;
};

const Scenario kScenarios[] = {
    {"one-event body of exactly 65,536 bytes passes, one more is refused",
     [](Harness& h) {
         auto p = payload(1);
         p.bundleId.clear();
         const auto base = encodeBatch(std::vector<WelkorEventPayload>{p}).size();
         p.bundleId = std::string(65'536 - base, 'b');
         ASSERT_EQ(encodeBatch(std::vector<WelkorEventPayload>{p}).size(), 65'536u);
         EXPECT_EQ(errorText([&] { h.queue->enqueue(p); }), "<no error>");
         p.bundleId += 'b';
         EXPECT_EQ(errorText([&] { h.queue->enqueue(p); }), "A single encoded event exceeds 64 KiB");
         EXPECT_EQ(h.ids().size(), 1u);
     }},
    {"the 9th event waits, the 10th sends all ten to the short route with the key",
     [](Harness& h) {
         h.add(0, 9);
         h.settle();
         EXPECT_TRUE(h.transport->requests.empty());
         h.add(9, 10);
         h.settle();
         ASSERT_EQ(h.transport->counts, (std::vector<std::size_t>{10}));
         const auto& r = h.transport->requests[0];
         EXPECT_EQ(r.url, "https://127.0.0.1:1/root/v1/e");
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.timeoutSeconds, 30.0);
         EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                                 {"x-api-key", "key123"}}));
         EXPECT_TRUE(h.ids().empty());
         EXPECT_TRUE(h.sink->has("Event batch accepted; count=10"));
         EXPECT_EQ(h.storage->bytes, "{\"events\":[],\"version\":1}");
     }},
    {"full, none in flight: the oldest goes",
     [](Harness& h) {
         h.storage->bytes = document(0, 100, h.now());
         h.queue->restore();
         h.queue->enqueue(payload(500));
         const auto ids = h.ids();
         ASSERT_EQ(ids.size(), 100u);
         EXPECT_EQ(ids.front(), uuidFor(1));
         EXPECT_EQ(ids.back(), uuidFor(500));
         h.settle();
         EXPECT_TRUE(h.sink->has("Queue full: oldest pending event dropped"));
     }},
    {"full with 20 in flight: the 21st goes",
     [](Harness& h) {
         h.storage->bytes = document(0, 99, h.now());
         h.queue->restore();
         h.queue->enqueue(payload(500));  // 100 pending: a batch of 20 leaves
         EXPECT_EQ(h.queue->snapshot().inFlight, 20u);
         h.queue->enqueue(payload(501));
         const auto ids = h.ids();
         ASSERT_EQ(ids.size(), 100u);
         EXPECT_EQ(ids[19], uuidFor(19));
         EXPECT_EQ(ids[20], uuidFor(21));
     }},
    {"{\"accepted\":2} for 3, a body that is no JSON, 201 and 204 are retried",
     [](Harness& h) {
         const WelkorHTTPResponse answers[] = {answer(200, R"({"accepted":2})"), answer(200, "nope"), answer(201),
                                               answer(204), answer(200, R"({"accepted":3})")};
         h.transport->answer = [&](std::size_t, std::size_t n) { return answers[n]; };
         h.add(0, 3);
         h.queue->flush();
         h.settle();
         for (int i = 0; i < 4; ++i) {
             EXPECT_EQ(h.ids().size(), 3u);
             h.wait(h.scheduler->delays.back());
         }
         EXPECT_TRUE(h.ids().empty());
         EXPECT_TRUE(h.sink->has("Event batch not acknowledged; HTTP=200"));
         EXPECT_TRUE(h.sink->has("Event batch not acknowledged; HTTP=204"));
         EXPECT_EQ(h.transport->requests.size(), 5u);
     }},
    {"302 drops the batch; its Location is the transport's affair",
     [](Harness& h) {
         h.transport->answer = [](std::size_t, std::size_t) { return answer(302); };
         h.add(0, 3);
         h.queue->flush();
         h.settle();
         EXPECT_TRUE(h.ids().empty());
         EXPECT_TRUE(h.sink->has("Event batch rejected; HTTP=302, dropped=3"));
     }},
    {"400, 401 and 404 drop too",
     [](Harness& h) {
         const std::int64_t statuses[] = {400, 401, 404};
         h.transport->answer = [&](std::size_t, std::size_t n) { return answer(statuses[n % 3]); };
         for (int round = 0; round < 3; ++round) {
             h.add(round * 10, round * 10 + 2);
             h.queue->flush();
             h.settle();
             EXPECT_TRUE(h.ids().empty());
         }
         EXPECT_TRUE(h.sink->has("Event batch rejected; HTTP=401, dropped=2"));
     }},
    {"413 halves 20 to 10, 5, 2, 1; the next acceptance restores 20",
     [](Harness& h) {
         h.transport->answer = [](std::size_t count, std::size_t) {
             return count > 1 ? answer(413) : answer(200, R"({"accepted":1})");
         };
         h.add(0, 9);
         for (int i = 9; i < 22; ++i) h.queue->enqueue(payload(i));  // the 10th starts a batch of 10
         EXPECT_EQ(h.queue->snapshot().inFlight, 10u);
         h.settle();
         // 10 -> 5 -> 2 -> 1 accepted, then 20 again (too large) ...
         EXPECT_EQ(h.transport->counts[0], 10u);
         EXPECT_EQ(h.transport->counts[1], 5u);
         EXPECT_EQ(h.transport->counts[2], 2u);
         EXPECT_EQ(h.transport->counts[3], 1u);
         EXPECT_EQ(h.transport->counts[4], 20u);
         EXPECT_TRUE(h.sink->has("Event batch too large; count=10"));
     }},
    {"413 on 20: 20, 10, 5, 2, 1; a single event that is too large is dropped",
     [](Harness& h) {
         h.storage->bytes = document(0, 20, h.now());
         h.queue->restore();
         h.transport->answer = [](std::size_t, std::size_t) { return answer(413); };
         h.queue->flush();
         h.settle();
         const std::vector<std::size_t> start(h.transport->counts.begin(), h.transport->counts.begin() + 5);
         EXPECT_EQ(start, (std::vector<std::size_t>{20, 10, 5, 2, 1}));
         EXPECT_TRUE(h.ids().empty()) << "every single event was refused as too large";
     }},
    {"back-off 2, 4, 8, 16 s plus jitter, then retries are exhausted until a flush",
     [](Harness& h) {
         h.transport->answer = [](std::size_t, std::size_t) { return answer(503); };
         h.add(0, 3);
         h.queue->flush();
         h.settle();
         for (int i = 0; i < 4; ++i) h.wait(h.scheduler->delays.back());
         EXPECT_EQ(h.scheduler->delays, (std::vector<double>{2.25, 4.25, 8.25, 16.25}));
         EXPECT_EQ(h.transport->requests.size(), 5u);
         EXPECT_TRUE(h.sink->has("Event retries exhausted; pending events retained"));
         EXPECT_TRUE(h.sink->has("Event retry scheduled; failures=4, delay_ms=16250"));
         const auto s = h.queue->snapshot();
         EXPECT_TRUE(s.suspended);
         EXPECT_EQ(s.attempts, (std::vector<std::int64_t>{5, 5, 5}));
         h.wait(3600);
         EXPECT_EQ(h.transport->requests.size(), 5u);
         h.transport->answer = [](std::size_t count, std::size_t) {
             return answer(200, "{\"accepted\":" + std::to_string(count) + "}");
         };
         h.queue->flush();
         h.settle();
         EXPECT_TRUE(h.ids().empty());
     }},
    {"a transport failure is retried",
     [](Harness& h) {
         h.transport->answer = [](std::size_t count, std::size_t n) -> WelkorHTTPResponse {
             if (n == 0) throw WelkorTransportError(7, "couldn't connect");
             return answer(200, "{\"accepted\":" + std::to_string(count) + "}");
         };
         h.add(0, 2);
         h.queue->flush();
         h.settle();
         EXPECT_TRUE(h.sink->has("Event batch transport failed"));
         h.wait(2.25);
         EXPECT_TRUE(h.ids().empty());
     }},
    {"429 with Retry-After 120 waits 120 s; a Retry-After of 1 does not shorten the back-off",
     [](Harness& h) {
         const WelkorHTTPResponse answers[] = {answer(429, {}, 120.0), answer(429, {}, 1.0), answer(200, R"({"accepted":1})")};
         h.transport->answer = [&](std::size_t, std::size_t n) { return answers[n]; };
         h.add(0, 1);
         h.queue->flush();
         h.settle();
         h.wait(119);
         EXPECT_EQ(h.transport->requests.size(), 1u);
         h.wait(1);
         EXPECT_EQ(h.transport->requests.size(), 2u);
         h.wait(h.scheduler->delays.back());
         EXPECT_EQ(h.scheduler->delays, (std::vector<double>{120, 4.25}));
         EXPECT_TRUE(h.ids().empty());
     }},
    {"switched off mid-upload: queue and file gone, the late answer changes nothing",
     [](Harness& h) {
         h.add(0, 10);
         h.uploads->runAll();  // the request has gone out; its answer is not yet handled
         h.queue->setEnabled(false);
         h.settle();
         EXPECT_TRUE(h.ids().empty());
         EXPECT_EQ(h.storage->bytes, std::nullopt);
         EXPECT_FALSE(h.sink->has("Event batch accepted; count=10"));
         h.queue->enqueue(payload(50));
         EXPECT_TRUE(h.ids().empty()) << "off: events are dropped";
     }},
    {"switched off before the upload started: nothing is sent",
     [](Harness& h) {
         h.add(0, 10);
         h.queue->setEnabled(false);
         h.settle();
         EXPECT_TRUE(h.transport->requests.empty());
     }},
    {"an event persisting fails: queue as before, persistenceFailed",
     [](Harness& h) {
         h.add(0, 3);
         h.storage->failSave = true;
         EXPECT_EQ(errorText([&] { h.queue->enqueue(payload(3)); }), "KTWelkorLite could not persist the event queue");
         EXPECT_EQ(h.ids().size(), 3u);
         h.settle();
         EXPECT_TRUE(h.sink->has("Event persistence failed"));
     }},
    {"an event queued exactly 7 days ago stays, an older one goes",
     [](Harness& h) {
         h.storage->bytes = document(0, 1, h.now() - 604'800);
         h.queue->restore();
         EXPECT_EQ(h.ids().size(), 1u);
         h.clock.advance(1000);
         h.queue->enqueue(payload(9));
         EXPECT_EQ(h.ids(), (std::vector<std::string>{uuidFor(9)}));
     }},
    {"150 restored keep the newest 100, attempts back to 0",
     [](Harness& h) {
         h.storage->bytes = document(0, 150, h.now());
         h.queue->restore();
         const auto s = h.queue->snapshot();
         ASSERT_EQ(s.eventIds.size(), 100u);
         EXPECT_EQ(s.eventIds.front(), uuidFor(50));
         EXPECT_EQ(s.attempts, std::vector<std::int64_t>(100, 0));
         h.settle();
         EXPECT_TRUE(h.sink->has("Queue restored; count=100"));
         EXPECT_NE(h.storage->bytes->find("\"attempts\":0"), std::string::npos);
     }},
    {"restoring with analytics off empties queue and file",
     [](Harness& h) {
         h.queue->setEnabled(false);
         h.storage->bytes = document(0, 5, h.now());
         h.queue->restore();
         EXPECT_TRUE(h.ids().empty());
         EXPECT_EQ(h.storage->bytes, std::nullopt);
     }},
    {"version 2 or no \"attempts\": recovery clears the queue and its file",
     [](Harness& h) {
         auto v2 = document(0, 2, h.now());
         v2.replace(v2.find("\"version\":1"), 11, "\"version\":2");
         auto noAttempts = document(0, 2, h.now());
         noAttempts.replace(noAttempts.find("\"attempts\":3,"), 13, "");
         for (const auto& bytes : {v2, noAttempts, std::string("not json")}) {
             h.storage->bytes = bytes;
             h.queue->restore();
             EXPECT_TRUE(h.ids().empty());
             EXPECT_EQ(h.storage->bytes, std::nullopt);
         }
         h.settle();
         EXPECT_EQ(std::count(h.sink->lines.begin(), h.sink->lines.end(), "Queue recovery failed; local queue cleared"), 3);
     }},
    {"an unknown top-level key does not prevent reading; queued_at without fraction reads back",
     [](Harness& h) {
         auto bytes = document(0, 2, 700000000);
         bytes.insert(1, "\"zzz\":1,");
         h.storage->bytes = bytes;
         h.clock.advanceTo(1);
         h.queue->restore();
         EXPECT_EQ(h.ids().size(), 0u) << "queued long ago: expired";
         EXPECT_EQ(decodeQueueDocument(bytes)[0].queuedAt, 700000000.0);
         EXPECT_EQ(encodeQueueDocument({}), "{\"events\":[],\"version\":1}");
     }},
};

}  // namespace

TEST(EventQueue, Scenarios) {
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        Harness h;
        scenario.run(h);
    }
}

TEST(EventQueue, AcceptedUserFiltersAndRefusesOthers) {
    Harness h(true, uuidFor(0, 1));
    std::string mixed;
    {
        std::vector<QueuedEvent> events;
        for (int i = 0; i < 4; ++i) {
            const auto user = i % 2 ? uuidFor(0, 7) : uuidFor(0, 1);
            events.push_back({payload(i, user), h.now(), 0, writeJson(payloadToJson(payload(i, user)))});
        }
        h.storage->bytes = encodeQueueDocument(events);
    }
    h.queue->restore();
    EXPECT_EQ(h.ids(), (std::vector<std::string>{uuidFor(0), uuidFor(2)}));
    EXPECT_THROW(h.queue->enqueue(payload(9, uuidFor(0, 7))), WelkorError);
    h.queue->reset(uuidFor(0, 7));
    EXPECT_TRUE(h.ids().empty());
    EXPECT_NO_THROW(h.queue->enqueue(payload(9, uuidFor(0, 7))));
}

TEST(EventQueue, RefusedFromItsOwnExecutorAndRemovalFailuresPassedOn) {
    Harness h;
    h.storage->failRemove = true;
    h.add(0, 2);
    EXPECT_ANY_THROW(h.queue->setEnabled(false));
    EXPECT_TRUE(h.ids().empty()) << "emptied in memory all the same";

    dispatch::SerialExecutor state({"welkorlite.events", "welkor-events"});
    WelkorEventQueue::Config c;
    auto shared = std::shared_ptr<dispatch::Executor>(&state, [](dispatch::Executor*) {});
    c.state = shared;
    c.uploads = h.uploads;
    c.storage = h.storage;
    c.transport = h.transport;
    c.scheduler = h.scheduler;
    c.clock = std::make_shared<KitWelkorClock>(h.clock);
    auto queue = WelkorEventQueue::make(c);
    bool refused = false;
    state.runSync([&] {
        try {
            queue->enqueue(payload(1));
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}
