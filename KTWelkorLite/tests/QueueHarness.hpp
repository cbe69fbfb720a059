// A queue on a fake clock, a scripted transport and executors the test drives by hand.
#pragma once

#include <deque>
#include <mutex>

#include "KTWelkorLite/EventQueue.hpp"
#include "KTWelkorLite/Json.hpp"
#include "dispatch/ManualClock.hpp"

namespace welkortest {

using namespace KTWelkorLite;

// Holds posted work until the test runs it: an upload "under way" can be observed in between.
class HeldExecutor final : public dispatch::Executor {
public:
    const dispatch::QueueName& name() const override { return name_; }
    void post(dispatch::Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    void runSync(dispatch::Task task) override { task(); }
    dispatch::Timer after(dispatch::Micros, dispatch::Task) override { throw std::logic_error("no timers"); }
    dispatch::Timer every(dispatch::Micros, dispatch::Task) override { throw std::logic_error("no timers"); }
    bool isCurrent() const override { return false; }
    // Runs what is held now; true when anything ran.
    bool runAll() {
        std::deque<dispatch::Task> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& t : now) t();
        return !now.empty();
    }
    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    dispatch::QueueName name_{"welkorlite.upload", "welkor-upload"};
    mutable std::mutex mutex_;
    std::deque<dispatch::Task> tasks_;
};

class MemoryStorage final : public WelkorQueueStorage {
public:
    std::optional<std::string> load() override {
        if (failLoad) throw std::runtime_error("load refused");
        return bytes;
    }
    void save(const std::string& b) override {
        ++saves;
        if (failSave) throw std::runtime_error("save refused");
        bytes = b;
    }
    void remove() override {
        ++removes;
        if (failRemove) throw std::runtime_error("remove refused");
        bytes.reset();
    }
    std::optional<std::string> bytes;
    bool failLoad = false, failSave = false, failRemove = false;
    int saves = 0, removes = 0;
};

class ScriptedTransport final : public WelkorTransport {
public:
    // Answers request n (from 0) with `count` events; the default accepts them all.
    std::function<WelkorHTTPResponse(std::size_t count, std::size_t n)> answer = [](std::size_t count, std::size_t) {
        return WelkorHTTPResponse{200, "{\"accepted\":" + std::to_string(count) + "}", std::nullopt};
    };
    WelkorHTTPResponse send(const WelkorHTTPRequest& request) override {
        const auto count = nlohmann::json::parse(request.body).at("events").size();
        std::size_t n;
        {
            std::lock_guard lock(mutex);
            n = requests.size();
            requests.push_back(request);
            counts.push_back(count);
        }
        return answer(count, n);
    }
    std::mutex mutex;
    std::vector<WelkorHTTPRequest> requests;
    std::vector<std::size_t> counts;
};

class RecordingScheduler final : public WelkorRetryScheduler {
public:
    explicit RecordingScheduler(std::shared_ptr<dispatch::Executor> background) : inner(std::move(background)) {}
    void schedule(double seconds, std::function<void()> work) override {
        delays.push_back(seconds);
        inner.schedule(seconds, std::move(work));
    }
    ExecutorRetryScheduler inner;
    std::vector<double> delays;
};

struct Lines final : WALog {
    void logDebug(const std::string& l) override { lines.push_back(l); }
    void logInfo(const std::string& l) override { lines.push_back(l); }
    void logError(const std::string& l) override { lines.push_back(l); }
    bool has(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
    std::vector<std::string> lines;
};

inline std::string uuidFor(int i, int user = 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", user, i);
    return text;
}

inline WelkorEventPayload payload(int i, const std::string& user = uuidFor(0, 1)) {
    WelkorEventPayload p;
    p.eventId = uuidFor(i);
    p.eventAt = "2024-05-01T12:34:56.789Z";
    p.bundleId = "com.quellmark.orbenvaile";
    p.eventName = "feature_used";
    p.userId = user;
    p.installationId = uuidFor(0, 2);
    p.environment = "production";
    p.platform = "linux";
    return p;
}

struct Harness {
    explicit Harness(bool enabled = true, std::optional<std::string> user = std::nullopt,
                     std::shared_ptr<WelkorQueueStorage> storageOverride = nullptr) {
        storage = std::make_shared<MemoryStorage>();
        WelkorEventQueue::Config c;
        c.state = clock.makeExecutor({"welkorlite.events", "welkor-events"});
        c.uploads = uploads;
        c.endpoint = "https://127.0.0.1:1/root";
        c.apiKey = "key123";
        c.useAbbreviatedRoutes = true;
        c.storage = storageOverride ? storageOverride : storage;
        c.transport = transport;
        c.scheduler = scheduler;
        c.clock = std::make_shared<KitWelkorClock>(clock);
        c.log = WelkorLog(sink, logExecutor);
        c.enabled = enabled;
        c.acceptedUserID = std::move(user);
        c.jitter = [] { return 0.25; };
        queue = WelkorEventQueue::make(std::move(c));
    }

    void add(int from, int to) {
        for (int i = from; i < to; ++i) queue->enqueue(payload(i));
    }
    // Runs uploads, answers and due work until nothing moves, without moving time.
    void settle() {
        for (int i = 0; i < 1000; ++i) {
            clock.runPending();
            if (!uploads->runAll()) {
                clock.runPending();
                return;
            }
        }
    }
    // Moves time by `seconds`, settling at each step.
    void wait(double seconds) {
        clock.advance(static_cast<dispatch::Micros>(seconds * 1e6));
        settle();
    }
    double now() const { return static_cast<double>(clock.wallMs()) / 1000.0 - kSecondsFrom1970To2001; }
    std::vector<std::string> ids() { return queue->snapshot().eventIds; }

    dispatch::ManualClock clock;
    std::shared_ptr<HeldExecutor> uploads = std::make_shared<HeldExecutor>();
    std::shared_ptr<dispatch::Executor> logExecutor = clock.makeExecutor({"welkorlite.log", "welkor-log"});
    std::shared_ptr<MemoryStorage> storage;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<RecordingScheduler> scheduler =
        std::make_shared<RecordingScheduler>(clock.makeExecutor({"welkorlite.retry", "welkor-retry"}));
    std::shared_ptr<Lines> sink = std::make_shared<Lines>();
    std::shared_ptr<WelkorEventQueue> queue;
};

// A document of `count` events queued at `queuedAt`, ids from `first`.
inline std::string document(int first, int count, double queuedAt, const std::string& user = uuidFor(0, 1)) {
    std::vector<QueuedEvent> events;
    for (int i = first; i < first + count; ++i)
        events.push_back({payload(i, user), queuedAt, 3, writeJson(payloadToJson(payload(i, user)))});
    return encodeQueueDocument(events);
}

}  // namespace welkortest
