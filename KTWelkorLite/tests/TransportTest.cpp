#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>

#include "KTWelkorLite/EventQueue.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "QueueHarness.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/standin/telemetry.hpp"

using namespace KTWelkorLite;
namespace standin = orbenvaile::standin;

TEST(RetryAfter, Table) {
    const struct {
        std::optional<std::string> header;
        std::optional<double> expected;
    } cases[] = {
        {"120", 120.0}, {" 45 ", 45.0}, {"\t45\t", 45.0}, {"+7", 7.0}, {"301", 300.0}, {"300", 300.0}, {"1", 1.0},
        {"0", std::nullopt}, {"-5", std::nullopt}, {"1.5", std::nullopt}, {"+", std::nullopt}, {"abc", std::nullopt},
        {"1 2", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"1234567890123456789012345", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"5\n", std::nullopt}, {std::nullopt, std::nullopt},
        // Every space separator is a blank: no-break, en quad, narrow no-break, ideographic.
        {"\u00A045\u00A0", 45.0}, {"\u2000\u200745\u202F", 45.0}, {"\u300060", 60.0}, {"\u3000", std::nullopt},
        // Line breaks and other controls are not: vertical tab, form feed, next line, line separator.
        {"5\v", std::nullopt}, {"\f5", std::nullopt}, {"5\u0085", std::nullopt}, {"\u20285", std::nullopt},
        // A zero-width space is no separator; bytes that are no UTF-8 are kept.
        {"\u200B5", std::nullopt}, {"5\xA0", std::nullopt}, {"4\u00A05", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> header;
        if (c.header) header = *c.header;
        EXPECT_EQ(parseRetryAfter(header), c.expected) << c.header.value_or("<missing>");
    }
}

namespace {

const std::string kApiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";

class Loopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new standin::TestCa();
        otherCa_ = new standin::TestCa("Some Other CA");
        cert_ = new standin::ServerCert(ca_->issue({}, {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete cert_;
        delete otherCa_;
        delete ca_;
    }
    std::shared_ptr<CurlWelkorTransport> transport(bool trusted = true) {
        WelkorHTTPSession session;
        session.trustedCaPem = trusted ? ca_->cert_pem() : otherCa_->cert_pem();
        return std::make_shared<CurlWelkorTransport>(session);
    }
    WelkorHTTPRequest post(const std::string& path, std::string body = R"({"events":[]})") {
        WelkorHTTPRequest r;
        r.method = "POST";
        r.url = service.baseUrl() + path;
        r.headers = {{"Content-Type", "application/json"}, {"x-api-key", kApiKey}};
        r.body = std::move(body);
        return r;
    }

    static inline standin::TestCa* ca_ = nullptr;
    static inline standin::TestCa* otherCa_ = nullptr;
    static inline standin::ServerCert* cert_ = nullptr;
    standin::TelemetryStandIn service{*cert_, kApiKey};
};

// Records each delay and runs the work at once on a background executor: retries without waiting.
class ImmediateScheduler final : public WelkorRetryScheduler {
public:
    void schedule(double seconds, std::function<void()> work) override {
        {
            std::lock_guard lock(mutex);
            delays.push_back(seconds);
        }
        background.post(std::move(work));
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return delays.size();
    }
    dispatch::SerialExecutor background{{"welkorlite.retry", "welkor-retry"}};
    std::mutex mutex;
    std::vector<double> delays;
};

template <typename F>
bool eventually(F&& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST_F(Loopback, AnswersStatusesBodiesAndHints) {
    auto t = transport();
    standin::TelemetryScript limited;
    limited.status = 429;
    limited.headers = {{"Retry-After", " 45 "}};
    service.script("POST", "/v1/e", 1, limited);
    const auto first = t->send(post("/v1/e"));
    EXPECT_EQ(first.statusCode, 429);
    EXPECT_EQ(first.retryAfterSeconds, 45.0);
    const auto second = t->send(post("/v1/e"));
    EXPECT_EQ(second.statusCode, 200);
    EXPECT_EQ(second.data, R"({"accepted":0})");
    EXPECT_EQ(second.retryAfterSeconds, std::nullopt);

    standin::TelemetryScript empty;
    empty.status = 204;
    service.script("POST", "/v1/events", 0, empty);
    EXPECT_EQ(t->send(post("/v1/events")).data, "");

    auto wrongKey = post("/v1/x", R"({"user_id":"u","installation_id":"i"})");
    wrongKey.headers[1].second = "nope";
    EXPECT_EQ(t->send(wrongKey).statusCode, 401);
    EXPECT_EQ(t->send(post("/v1/data-erasure", R"({"user_id":"u","installation_id":"i"})")).data, R"({"status":"deleted"})");
    WelkorHTTPRequest review;
    review.url = service.baseUrl() + "/v1/review-policy?app_version=1";
    review.headers = {{"x-api-key", kApiKey}, {"Accept", "application/json"}};
    EXPECT_EQ(t->send(review).data, R"({"request_review":false})");
    EXPECT_EQ(t->send(post("/v1/i", R"({"installation_id":"i"})")).data, R"({"status":"linked"})");
}

TEST_F(Loopback, RedirectsComeBackAndCookiesNeverReturn) {
    auto t = transport();
    standin::TelemetryScript redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", service.baseUrl() + "/v1/events"}, {"Set-Cookie", "session=abc; Path=/"}};
    redirect.body = "moved";
    service.script("POST", "/v1/e", 1, redirect);
    const auto answer = t->send(post("/v1/e"));
    EXPECT_EQ(answer.statusCode, 302);
    EXPECT_EQ(answer.data, "moved");
    t->send(post("/v1/e"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v1/e") << "the Location is never requested";
    for (const auto& r : requests) EXPECT_EQ(r.header("Cookie"), std::nullopt);
}

TEST_F(Loopback, FailuresCarryCurlCodes) {
    try {
        transport(false)->send(post("/v1/e"));
        ADD_FAILURE() << "an unknown CA was trusted";
    } catch (const WelkorTransportError& error) {
        EXPECT_EQ(error.code(), CURLE_PEER_FAILED_VERIFICATION);
    }
    standin::TelemetryScript slow;
    slow.delay = std::chrono::milliseconds(1500);
    service.script("POST", "/v1/e", 0, slow);
    auto request = post("/v1/e");
    request.timeoutSeconds = 0.3;  // the request's own time-out wins over the 30 s default
    try {
        transport()->send(request);
        ADD_FAILURE() << "no time-out";
    } catch (const WelkorTransportError& error) {
        EXPECT_EQ(error.code(), CURLE_OPERATION_TIMEDOUT);
    }
    standin::TelemetryScript drop;
    drop.dropConnection = true;
    service.script("POST", "/v1/events", 0, drop);
    EXPECT_THROW(transport()->send(post("/v1/events")), WelkorTransportError);
}

namespace {

struct RealQueue {
    RealQueue(const std::string& endpoint, std::shared_ptr<WelkorTransport> transport, const std::string& key) {
        WelkorEventQueue::Config c;
        c.state = state;
        c.uploads = uploads;
        c.endpoint = endpoint;
        c.apiKey = key;
        c.useAbbreviatedRoutes = true;
        c.storage = storage;
        c.transport = std::move(transport);
        c.scheduler = scheduler;
        c.clock = std::make_shared<KitWelkorClock>(dispatch::systemClock());
        c.log = WelkorLog(sink, log);
        c.jitter = [] { return 0.0; };
        queue = WelkorEventQueue::make(std::move(c));
    }
    ~RealQueue() { queue->setEnabled(false); }
    double now() const { return static_cast<double>(dispatch::systemClock().wallMs()) / 1000.0 - kSecondsFrom1970To2001; }

    std::shared_ptr<dispatch::Executor> state = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.events", "welkor-events"});
    std::shared_ptr<dispatch::Executor> uploads = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.upload", "welkor-upload"});
    std::shared_ptr<dispatch::Executor> log = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.log", "welkor-log"});
    std::shared_ptr<welkortest::MemoryStorage> storage = std::make_shared<welkortest::MemoryStorage>();
    std::shared_ptr<ImmediateScheduler> scheduler = std::make_shared<ImmediateScheduler>();
    std::shared_ptr<welkortest::Lines> sink = std::make_shared<welkortest::Lines>();
    std::shared_ptr<WelkorEventQueue> queue;
};

}  // namespace

TEST_F(Loopback, RestoredEventsFlushAsTwentyThenFive) {
    RealQueue q(service.baseUrl(), transport(), kApiKey);
    q.storage->bytes = welkortest::document(0, 25, q.now());
    q.queue->restore();
    q.queue->flush();
    ASSERT_TRUE(eventually([&] { return service.acceptedEventIds().size() == 25; }));
    ASSERT_TRUE(eventually([&] { return q.queue->snapshot().eventIds.empty(); }));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/e");
        EXPECT_EQ(r.header("x-api-key"), kApiKey);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("events").size(), 20u);
    EXPECT_EQ(nlohmann::json::parse(requests[1].body).at("events").size(), 5u);
    EXPECT_EQ(q.storage->bytes, R"({"events":[],"version":1})");
}

TEST_F(Loopback, UnknownCaAndDroppedConnectionsAreRetried) {
    {
        RealQueue q(service.baseUrl(), transport(false), kApiKey);
        q.storage->bytes = welkortest::document(0, 3, q.now());
        q.queue->restore();
        q.queue->flush();
        ASSERT_TRUE(eventually([&] { return q.queue->snapshot().suspended; }));
        EXPECT_EQ(q.scheduler->count(), 4u) << "four retries, then suspended";
        EXPECT_EQ(q.queue->snapshot().eventIds.size(), 3u);
        EXPECT_TRUE(service.requests().empty());
    }
    standin::TelemetryScript drop;
    drop.dropConnection = true;
    service.script("POST", "/v1/e", 1, drop);
    RealQueue q(service.baseUrl(), transport(), kApiKey);
    q.storage->bytes = welkortest::document(0, 3, q.now());
    q.queue->restore();
    q.queue->flush();
    ASSERT_TRUE(eventually([&] { return service.acceptedEventIds().size() == 3; }));
    EXPECT_EQ(q.scheduler->delays, (std::vector<double>{2.0}));
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(Loopback, AWrongKeyIsRejectedAndTheBatchDropped) {
    RealQueue q(service.baseUrl(), transport(), "wrong");
    q.storage->bytes = welkortest::document(0, 2, q.now());
    q.queue->restore();
    q.queue->flush();
    ASSERT_TRUE(eventually([&] { return q.queue->snapshot().eventIds.empty(); }));
    EXPECT_TRUE(service.acceptedEventIds().empty());
}
