#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "ErrorText.hpp"
#include "FacadeHarness.hpp"
#include "KTWelkorLite/Facade.hpp"
#include "dispatch/SerialExecutor.hpp"

using KTWelkorLite::WelkorConfiguration;
using KTWelkorLite::WelkorError;
using KTWelkorLite::WelkorEvent;
using KTWelkorLite::WelkorEventName;
using KTWelkorLite::WelkorEventPayload;
using welkortest::errorText;
using welkortest::FacadeHarness;
using welkortest::inOrder;

namespace {

std::string configureError(FacadeHarness& h, const WelkorConfiguration& c, bool onMain = true) {
    std::string text = "<no error>";
    auto run = [&] {
        try {
            h.facade->configure(c);
        } catch (const WelkorError& e) {
            text = e.errorDescription();
        }
    };
    if (onMain) {
        h.main->runSync(run);
    } else {
        run();
    }
    h.settle();
    return text;
}

std::optional<double> number(const WelkorEventPayload& p, const std::string& key) {
    if (!p.properties) return std::nullopt;
    auto it = p.properties->find(key);
    if (it == p.properties->end()) return std::nullopt;
    return std::get<double>(it->second);
}

// A resolver whose answer the test gives when it likes.
class HeldResolver final : public KTWelkorLite::WelkorUUIDResolver {
public:
    dispatch::Async<std::optional<std::string>> resolveUUID() override {
        ++asked;
        co_return co_await answer.wait();
    }
    dispatch::Deferred<std::optional<std::string>> answer;
    int asked = 0;
};

// Starts configureAwaitingIdentity on the main executor; `done` turns true once it has returned.
void startAwaiting(FacadeHarness& h, WelkorConfiguration c, std::optional<std::string> user, bool& done) {
    dispatch::spawn([](FacadeHarness& h, WelkorConfiguration c, std::optional<std::string> user,
                       bool& done) -> dispatch::Async<void> {
        co_await h.facade->configureAwaitingIdentity(std::move(c), std::move(user));
        done = true;
    }(h, std::move(c), std::move(user), done));
    h.settle();
}

}  // namespace

TEST(FacadeConfiguration, RecordRulesInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string endpointMessage =
        "endpoint must be an HTTPS service root without userinfo, path, query, or fragment";
    const struct {
        const char* what;
        std::function<void(WelkorConfiguration&)> change;
        std::string expected;
    } cases[] = {
        {"plain root", [](auto&) {}, "<no error>"},
        {"root with /", [](auto& c) { c.endpoint = "https://t.example/"; }, "<no error>"},
        {"scheme in capitals", [](auto& c) { c.endpoint = "HTTPS://t.example"; }, "<no error>"},
        {"port", [](auto& c) { c.endpoint = "https://t.example:8443"; }, "<no error>"},
        {"http", [](auto& c) { c.endpoint = "http://t.example"; }, endpointMessage},
        {"no scheme", [](auto& c) { c.endpoint = "t.example"; }, endpointMessage},
        {"no host", [](auto& c) { c.endpoint = "https://"; }, endpointMessage},
        {"user", [](auto& c) { c.endpoint = "https://me@t.example"; }, endpointMessage},
        {"password", [](auto& c) { c.endpoint = "https://me:pw@t.example"; }, endpointMessage},
        {"query", [](auto& c) { c.endpoint = "https://t.example?x=1"; }, endpointMessage},
        {"fragment", [](auto& c) { c.endpoint = "https://t.example#top"; }, endpointMessage},
        {"path", [](auto& c) { c.endpoint = "https://t.example/api"; }, endpointMessage},
        {"endpoint before key", [](auto& c) { c.endpoint = "http://t.example", c.apiKey = ""; }, endpointMessage},
        {"blank key", [](auto& c) { c.apiKey = "   "; }, "apiKey cannot be empty"},
        {"key with a leading blank", [](auto& c) { c.apiKey = " key"; }, "<no error>"},
        {"line-break service", [](auto& c) { c.keychainService = "\n\r\n"; }, "keychainService cannot be empty"},
        {"timeout -0", [](auto& c) { c.uuidResolverTimeout = -0.0; }, "<no error>"},
        {"timeout -1", [](auto& c) { c.uuidResolverTimeout = -1; }, "uuidResolverTimeout must be finite and nonnegative"},
        {"timeout inf", [&](auto& c) { c.uuidResolverTimeout = inf; }, "uuidResolverTimeout must be finite and nonnegative"},
        {"timeout NaN", [&](auto& c) { c.uuidResolverTimeout = nan; }, "uuidResolverTimeout must be finite and nonnegative"},
    };
    for (const auto& c : cases) {
        FacadeHarness h;
        auto config = h.config();
        c.change(config);
        EXPECT_EQ(configureError(h, config), c.expected) << c.what;
        EXPECT_EQ(h.facade->isConfigured(), c.expected == "<no error>") << c.what;
        if (c.expected != "<no error>") {
            EXPECT_TRUE(h.sink->has("Configuration rejected: invalid endpoint or key")) << c.what;
        }
    }
}

TEST(FacadeConfiguration, ThreadAndSecondCall) {
    FacadeHarness h;
    auto bad = h.config();
    bad.apiKey = "";
    // Off the main executor, the record's own fault is reported first.
    EXPECT_EQ(configureError(h, bad, false), "apiKey cannot be empty");
    EXPECT_EQ(configureError(h, h.config(), false), "configure must be called on the main thread");
    EXPECT_TRUE(h.sink->has("Configuration rejected: main thread required"));
    EXPECT_EQ(configureError(h, h.config()), "<no error>");
    EXPECT_EQ(configureError(h, h.config()), "KTWelkorLite is already configured");
    EXPECT_TRUE(h.sink->has("Configuration rejected: already configured or in progress"));

    // A rejected record without a log sink is rejected silently.
    FacadeHarness quiet;
    auto noSink = quiet.config();
    noSink.logger = nullptr;
    noSink.apiKey = " ";
    EXPECT_EQ(configureError(quiet, noSink), "apiKey cannot be empty");
    EXPECT_TRUE(quiet.sink->lines.empty());
}

TEST(FacadeConfiguration, FailedBuildLeavesItUnconfiguredAndAcceptsAnother) {
    FacadeHarness h;
    h.failIdentityStorage = true;
    EXPECT_EQ(configureError(h, h.config()), "KTWelkorLite could not persist the event queue");
    EXPECT_TRUE(h.sink->has("Configuration failed: local initialization unavailable"));
    EXPECT_FALSE(h.facade->isConfigured());
    h.failIdentityStorage = false;
    EXPECT_EQ(configureError(h, h.config()), "<no error>");

    FacadeHarness blank;
    auto c = blank.config();
    c.bundleIdentifier = "  \n";
    EXPECT_EQ(configureError(blank, c), "bundleIdentifier must not be empty");
    c.bundleIdentifier = " org.example.host ";
    EXPECT_EQ(configureError(blank, c), "<no error>");
    EXPECT_EQ(blank.namespaces.back(), "org.example.host");
}

// The host names its channel; without one the detected channel, "unknown" here, is stamped.
TEST(FacadeLaunch, TheConfiguredChannelIsStampedOnEvents) {
    FacadeHarness h;
    auto c = h.config();
    c.distributionChannel = KTWelkorLite::WelkorDistributionChannel::developerID;
    h.configure(c);
    ASSERT_FALSE(h.transport->uploaded.empty());
    for (const auto& event : h.transport->uploaded) EXPECT_EQ(event.distributionChannel, "developer_id");
}

TEST(FacadeLaunch, FreshInstallationInFront) {
    FacadeHarness h;
    EXPECT_TRUE(h.facade->analyticsEnabled());
    EXPECT_FALSE(h.preferences->boolean(KTWelkorLite::KTWelkorLite::kAnalyticsKey));  // reading writes nothing
    h.configure(h.config());
    EXPECT_EQ(h.transport->names(), (std::vector<std::string>{"session_start", "first_launch", "app_launch"}));
    EXPECT_TRUE(inOrder(h.sink->lines, {"Installation identity ready", "SDK configured; analytics=enabled", "Session started"}));
    const auto& uploaded = h.transport->uploaded;
    ASSERT_EQ(uploaded.size(), 3u);
    EXPECT_EQ(uploaded[0].sessionId, h.facade->currentSessionID());
    EXPECT_EQ(uploaded[2].sessionId, h.facade->currentSessionID());
    EXPECT_EQ(uploaded[0].distributionChannel, "unknown");
    // The three first-launch markers.
    const auto installation = *h.facade->installationID();
    EXPECT_EQ(h.vault->keychainString("welkorlite.first-launch.installation.v1"), installation);
    EXPECT_NE(h.identityStorage->bytes->find("\"first_launch_recorded\":true"), std::string::npos);
    EXPECT_EQ(h.preferences->boolean("welkorlite.first-launch.v1"), true);

    // The next launch on the same stores records "app_launch" only.
    FacadeHarness next;
    next.preferences->setBool(true, "welkorlite.first-launch.v1");
    next.identityStorage->bytes = h.identityStorage->bytes;
    next.configure(next.config());
    EXPECT_EQ(next.transport->names(), (std::vector<std::string>{"session_start", "app_launch"}));
}

TEST(FacadeLaunch, LegacyMarkerAndKeychainMarker) {
    FacadeHarness legacy;
    legacy.preferences->setBool(true, "com.drell.welkorlite.first-launch.v1");
    legacy.configure(legacy.config());
    EXPECT_EQ(legacy.transport->names(), (std::vector<std::string>{"session_start", "app_launch"}));
    EXPECT_EQ(legacy.preferences->boolean("welkorlite.first-launch.v1"), true);

    // Defaults wiped, the secret store still names this installation: no "first_launch".
    FacadeHarness wiped;
    wiped.configure(wiped.config());
    FacadeHarness fresh;
    for (const auto& name : {"c.w.a.i.i", "welkorlite.first-launch.installation.v1"}) {
        auto v = wiped.secrets->peek(name);
        ASSERT_TRUE(v);
        fresh.secrets->save(name, *v);
    }
    fresh.configure(fresh.config());
    EXPECT_EQ(fresh.transport->names(), (std::vector<std::string>{"session_start", "app_launch"}));
}

TEST(FacadeLaunch, HiddenDefersUntilUnhide) {
    FacadeHarness h;
    h.foreground = false;
    h.configure(h.config());
    EXPECT_TRUE(h.transport->names().empty());
    EXPECT_TRUE(h.pending().empty());
    EXPECT_TRUE(h.sink->has("Background launch; launch events deferred to foreground"));
    EXPECT_FALSE(h.facade->currentSessionID());

    h.foreground = true;
    h.main->runSync([&] { h.facade->applicationNotification(KTWelkorLite::WelkorAppNotification::didUnhide); });
    h.settle();
    EXPECT_EQ(h.transport->names(), (std::vector<std::string>{"session_start", "first_launch", "app_launch"}));
    // A second un-hide starts nothing new.
    h.facade->notifyAppEnteredForeground();
    h.settle();
    EXPECT_EQ(h.transport->names().size(), 3u);
}

// In the application the shell's hide and un-hide notices say whether it is in front: in front until
// the first, and a hide before the configuration finishes defers the launch events.
TEST(FacadeLaunch, TheShellsNoticesSayWhetherItIsInFront) {
    using KTWelkorLite::WelkorAppNotification;
    const std::vector<std::string> launch{"session_start", "first_launch", "app_launch"};
    FacadeHarness front(nullptr, true);
    front.configure(front.config());
    EXPECT_EQ(front.transport->names(), launch);

    FacadeHarness h(nullptr, true);
    const auto tell = [&](WelkorAppNotification n) {
        h.main->runSync([&] { h.facade->applicationNotification(n); });
        h.settle();
    };
    tell(WelkorAppNotification::didHide);
    h.configure(h.config());
    EXPECT_TRUE(h.sink->has("Background launch; launch events deferred to foreground"));
    // Neither switching analytics on nor adopting a user starts a session while hidden.
    h.facade->setAnalyticsEnabled(true);
    h.settle();
    EXPECT_FALSE(h.facade->currentSessionID());
    EXPECT_TRUE(h.transport->names().empty());
    tell(WelkorAppNotification::didUnhide);
    EXPECT_EQ(h.transport->names(), launch);

    tell(WelkorAppNotification::didHide);
    EXPECT_EQ(h.transport->names().back(), "session_end");
    EXPECT_TRUE(h.facade->adoptUserID("22222222-2222-4222-8222-222222222222"));
    h.settle();
    EXPECT_FALSE(h.facade->currentSessionID());
    tell(WelkorAppNotification::didUnhide);
    EXPECT_TRUE(h.facade->currentSessionID());
    EXPECT_EQ(h.transport->names().back(), "session_start");
}

TEST(FacadeSessions, BackgroundAfterTwoAndAHalfSeconds) {
    FacadeHarness h;
    h.configure(h.config());
    const auto session = h.facade->currentSessionID();
    ASSERT_TRUE(session);
    h.clock.advance(2'500'000);
    h.main->runSync([&] { h.facade->applicationNotification(KTWelkorLite::WelkorAppNotification::didHide); });
    h.settle();
    EXPECT_TRUE(h.sink->has("Session ended; duration_ms=2500"));
    EXPECT_FALSE(h.facade->currentSessionID());
    const auto& up = h.transport->uploaded;
    ASSERT_EQ(up.size(), 5u);
    EXPECT_EQ(up[3].eventName, "app_background");
    EXPECT_EQ(up[4].eventName, "session_end");
    EXPECT_EQ(up[3].sessionId, session);
    EXPECT_EQ(up[4].sessionId, session);
    EXPECT_EQ(number(up[4], "duration_ms"), 2500.0);

    // Resigning active records nothing and only asks the queue to send what it holds.
    h.facade->notifyAppEnteredForeground();
    h.settle();
    h.facade->track(WelkorEvent::custom("opened"));
    h.settle();
    ASSERT_EQ(h.pending().size(), 1u);
    const auto sentBefore = h.transport->uploaded.size();
    h.main->runSync([&] { h.facade->applicationNotification(KTWelkorLite::WelkorAppNotification::didResignActive); });
    h.settle();
    ASSERT_EQ(h.transport->uploaded.size(), sentBefore + 1);
    EXPECT_EQ(h.transport->uploaded.back().eventName, "opened");
    // Quitting ends the session as hiding does.
    h.main->runSync([&] { h.facade->applicationNotification(KTWelkorLite::WelkorAppNotification::willTerminate); });
    h.settle();
    EXPECT_EQ(h.transport->uploaded.back().eventName, "session_end");

    // No session: nothing recorded, nothing sent.
    const auto before = h.transport->requests.size();
    h.facade->notifyAppEnteredBackground();
    h.settle();
    EXPECT_EQ(h.transport->requests.size(), before);
    // Foreground again: a new session with a new id.
    h.facade->notifyAppEnteredForeground();
    EXPECT_TRUE(h.facade->currentSessionID());
    EXPECT_NE(h.facade->currentSessionID(), session);
    // Before configuration the shell's notices do nothing.
    FacadeHarness early;
    early.main->runSync([&] { early.facade->applicationNotification(KTWelkorLite::WelkorAppNotification::didUnhide); });
    EXPECT_FALSE(early.facade->currentSessionID());
}

TEST(FacadeSessions, AnalyticsOffAndOn) {
    FacadeHarness h;
    h.preferences->setBool(false, "com.drell.welkorlite.analytics-enabled.v1");
    h.configure(h.config());
    EXPECT_TRUE(h.sink->has("SDK configured; analytics=disabled"));
    EXPECT_EQ(h.preferences->boolean("welkorlite.analytics-enabled.v1"), false);  // the legacy value copied
    EXPECT_TRUE(h.transport->names().empty());
    // Checks still run with analytics off; valid events are dropped without error.
    KTWelkorLite::WelkorProperties many;
    for (int i = 0; i < 21; ++i) many["p" + std::to_string(i)] = true;
    EXPECT_EQ(errorText([&] { h.facade->track(WelkorEventName::featureUsed(), many); }), "At most 20 properties are allowed");
    EXPECT_EQ(errorText([&] { h.facade->track(WelkorEventName::featureUsed(), {{"a", 1.0}}); }), "<no error>");

    h.facade->setAnalyticsEnabled(true);
    h.settle();
    // A session starts; the launch events of this process are never recorded.
    EXPECT_EQ(h.transport->names(), (std::vector<std::string>{"session_start"}));
    EXPECT_TRUE(h.sink->has("Analytics enabled"));

    h.facade->track(WelkorEventName::featureUsed(), {{"a", 1.0}});
    h.facade->setAnalyticsEnabled(false);
    h.settle();
    EXPECT_FALSE(h.facade->currentSessionID());
    EXPECT_FALSE(h.queueStorage->bytes);
    EXPECT_TRUE(h.sink->has("Analytics disabled"));
    EXPECT_EQ(h.transport->names(), (std::vector<std::string>{"session_start"}));
}

TEST(FacadeSessions, TrackingBeforeConfigure) {
    FacadeHarness h;
    EXPECT_EQ(errorText([&] { h.facade->track(WelkorEvent::custom("opened")); }), "KTWelkorLite is not configured");
    EXPECT_FALSE(h.facade->hasDiagnosticLogProvider());
    auto c = h.config();
    c.diagnosticLogProvider = [] { return std::optional<std::string>("log"); };
    h.configure(c);
    EXPECT_TRUE(h.facade->hasDiagnosticLogProvider());
}

TEST(FacadeIdentity, AdoptionDropsPendingEvents) {
    FacadeHarness h;
    h.configure(h.config());
    const auto oldUser = *h.facade->currentUserID();
    const auto oldSession = h.facade->currentSessionID();
    h.facade->setAnalyticsUserID("11111111-1111-4111-8111-111111111111");
    h.facade->track(WelkorEvent::custom("opened"));
    h.facade->track(WelkorEvent::custom("closed"));
    h.settle();
    ASSERT_EQ(h.pending().size(), 2u);

    const std::string newUser = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    EXPECT_TRUE(h.facade->adoptUserID(newUser));
    h.settle();
    EXPECT_TRUE(h.sink->has("Authoritative user identity adopted"));
    EXPECT_EQ(h.facade->currentUserID(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // The old user's events are gone; the new session's start went out under the new id.
    for (const auto& p : h.transport->uploaded) {
        if (p.eventName == "opened" || p.eventName == "closed") ADD_FAILURE() << "old event uploaded";
    }
    const auto& last = h.transport->uploaded.back();
    EXPECT_EQ(last.eventName, "session_start");
    EXPECT_EQ(last.userId, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_NE(h.facade->currentSessionID(), oldSession);
    EXPECT_NE(oldUser, *h.facade->currentUserID());

    // The same id again changes nothing.
    const auto session = h.facade->currentSessionID();
    EXPECT_FALSE(h.facade->adoptUserID(newUser));
    EXPECT_EQ(h.facade->currentSessionID(), session);
    EXPECT_EQ(errorText([&] { h.facade->adoptUserID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); }), "userID must be a UUID v4");
    EXPECT_EQ(errorText([&] { h.facade->setAnalyticsUserID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); }),
              "analytics userID must be a UUID v4");

    // Before configuration adoption only stores the id.
    FacadeHarness early;
    EXPECT_TRUE(early.facade->adoptUserID("22222222-2222-4222-8222-222222222222"));
    EXPECT_EQ(early.facade->currentUserID(), "22222222-2222-4222-8222-222222222222");
}

TEST(FacadeIdentity, ResolverAnswersAndStaleAnswers) {
    // Answered within the time-out: the build commits the resolver's id.
    {
        FacadeHarness h;
        auto resolver = std::make_shared<HeldResolver>();
        auto c = h.config();
        c.uuidResolver = resolver;
        bool done = false;
        startAwaiting(h, c, std::nullopt, done);
        EXPECT_FALSE(done);
        EXPECT_EQ(resolver->asked, 1);
        h.main->post([&] { resolver->answer.resolve(std::string("33333333-3333-4333-8333-333333333333")); });
        h.settle();
        EXPECT_TRUE(done);
        EXPECT_EQ(h.facade->currentUserID(), "33333333-3333-4333-8333-333333333333");
        EXPECT_EQ(h.transport->uploaded.front().userId, "33333333-3333-4333-8333-333333333333");
        EXPECT_TRUE(h.sink->has("External UUID recovery completed"));
    }
    // A recovery started by a configure that failed is stale once another configure began.
    {
        FacadeHarness h;
        auto first = std::make_shared<HeldResolver>();
        auto second = std::make_shared<HeldResolver>();
        auto c = h.config();
        c.uuidResolver = first;
        h.failIdentityStorage = true;
        EXPECT_EQ(configureError(h, c), "KTWelkorLite could not persist the event queue");
        h.failIdentityStorage = false;
        c.uuidResolver = second;
        EXPECT_EQ(configureError(h, c), "<no error>");
        const auto user = h.facade->currentUserID();
        h.main->post([&] { first->answer.resolve(std::string("44444444-4444-4444-8444-444444444444")); });
        h.settle();
        EXPECT_EQ(h.facade->currentUserID(), user);
        EXPECT_FALSE(h.sink->has("Authoritative user identity adopted"));
        EXPECT_TRUE(h.sink->has("External UUID recovery completed"));
        // The current one is adopted.
        h.main->post([&] { second->answer.resolve(std::string("55555555-5555-4555-8555-555555555555")); });
        h.settle();
        EXPECT_EQ(h.facade->currentUserID(), "55555555-5555-4555-8555-555555555555");
        EXPECT_TRUE(h.sink->has("Authoritative user identity adopted"));
    }
    // A time-out builds with the id held then; a host-chosen id is never replaced.
    {
        FacadeHarness h;
        auto resolver = std::make_shared<HeldResolver>();
        auto c = h.config();
        c.uuidResolver = resolver;
        c.uuidResolverTimeout = 1.5;
        bool done = false;
        startAwaiting(h, c, std::string("66666666-6666-4666-8666-666666666666"), done);
        EXPECT_TRUE(done);  // a host-chosen id: nothing to recover, nothing to wait for
        EXPECT_EQ(resolver->asked, 0);
        EXPECT_EQ(h.facade->currentUserID(), "66666666-6666-4666-8666-666666666666");
    }
    {
        FacadeHarness h;
        auto resolver = std::make_shared<HeldResolver>();
        auto c = h.config();
        c.uuidResolver = resolver;
        c.uuidResolverTimeout = 1.5;
        bool done = false;
        startAwaiting(h, c, std::nullopt, done);
        EXPECT_FALSE(done);
        h.clock.advance(1'500'000);
        EXPECT_TRUE(done);
        const auto held = h.facade->currentUserID();
        h.main->post([&] { resolver->answer.resolve(std::string("77777777-7777-4777-8777-777777777777")); });
        h.settle();
        EXPECT_NE(held, "77777777-7777-4777-8777-777777777777");
        EXPECT_EQ(h.facade->currentUserID(), "77777777-7777-4777-8777-777777777777");  // adopted late
    }
}

TEST(FacadeErasure, ANewInstallationThatCannotBeStoredIsNotErasedTwice) {
    FacadeHarness h;
    h.configure(h.config());
    h.transport->answer = [](const KTWelkorLite::WelkorHTTPRequest&) {
        return KTWelkorLite::WelkorHTTPResponse{200, R"({"status":"deleted"})", std::nullopt};
    };
    const auto before = h.facade->installationID();
    h.identityStorage->failSave = true;
    EXPECT_EQ(errorText([&] { h.facade->removeMyData(); }), "KTWelkorLite could not persist the event queue");
    EXPECT_EQ(h.transport->to("/v1/data-erasure").size(), 1u);
    EXPECT_EQ(h.facade->installationID(), before);
    EXPECT_FALSE(h.facade->analyticsEnabled());
}

TEST(FacadeShared, OneFacadeWhateverTheThread) {
    auto main = std::make_shared<dispatch::MainLoop>();
    KTWelkorLite::KTWelkorLite::installMainExecutor(main);
    KTWelkorLite::KTWelkorLite* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &KTWelkorLite::KTWelkorLite::shared(); });
    std::thread b([&] { seen[1] = &KTWelkorLite::KTWelkorLite::shared(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FALSE(seen[0]->isConfigured());
    EXPECT_EQ(std::string(KTWelkorLite::KTWelkorLite::sdkVersion), "1.5.21");
}
