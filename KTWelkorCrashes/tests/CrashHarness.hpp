// For the crash module's tests: the stand-in service over loopback HTTPS, secret stores in memory,
// a temporary data folder, a clock the test sets and a log that keeps its lines.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KTWelkorCrashes/Subscriber.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorCrashes/WelkorCrashes.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/standin/telemetry.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

namespace crashtest {

using namespace KTWelkorCrashes;
namespace standin = orbenvaile::standin;

inline const std::string kApiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";
inline const std::string kNotice = "velmora-tarvessa-crashes-v1";
// The service activates collection at 2026-12-01T00:00:00Z; the tests' clock starts an hour later.
inline const std::string kActivatedAtText = "2026-12-01T00:00:00.000Z";
inline constexpr double kActivatedAt = 1'796'083'200.0 - 978'307'200.0;
inline constexpr double kDay0 = kActivatedAt + 3600;

struct Lines final : KTWelkorLite::WALog {
    void logDebug(const std::string& l) override { add(l); }
    void logInfo(const std::string& l) override { add(l); }
    void logError(const std::string& l) override { add(l); }
    void add(const std::string& l) {
        std::lock_guard lock(mutex);
        lines.push_back(l);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Secret stores in memory, one per service, that outlive the actors made over them.
struct Secrets {
    std::shared_ptr<orbenvaile::testing::FakeSecretStore> forService(const std::string& service) {
        std::lock_guard lock(mutex);
        auto& store = stores[service];
        if (!store) store = std::make_shared<orbenvaile::testing::FakeSecretStore>();
        return store;
    }
    // The one store the crash module made (there is one service per configuration).
    std::shared_ptr<orbenvaile::testing::FakeSecretStore> only() {
        std::lock_guard lock(mutex);
        return stores.size() == 1 ? stores.begin()->second : nullptr;
    }
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<orbenvaile::testing::FakeSecretStore>> stores;
};

class CrashWorld {
public:
    CrashWorld() : service(cert(), kApiKey) { service.setCrashActivatedAt(kActivatedAtText); }

    static standin::ServerCert& cert() {
        static auto* c = new standin::ServerCert(caFor().issue({}, {"127.0.0.1"}));
        return *c;
    }
    static standin::TestCa& caFor();

    WelkorCrashConfiguration configuration(bool abbreviated = true) {
        WelkorCrashConfiguration c;
        c.endpoint = service.baseUrl();
        c.apiKey = kApiKey;
        c.bundleIdentifier = "com.quellmark.orbenvaile";
        c.noticeVersion = kNotice;
        c.keychainService = "com.welkor.crashes";
        c.useAbbreviatedRoutes = abbreviated;
        c.welkorUserIDProvider = [this]() -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            return userID;
        };
        c.log = KTWelkorLite::WelkorLog(lines, logExecutor);
        return c;
    }

    WelkorCrashEnvironment environment() {
        WelkorCrashEnvironment e;
        e.secretStores = [this](const std::string& s) { return secrets.forService(s); };
        e.dataHome = data.path();
        KTWelkorLite::WelkorHTTPSession session;
        session.trustedCaPem = trustedPem();
        e.transport = std::make_shared<KTWelkorLite::CurlWelkorTransport>(session);
        e.now = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        e.labels = [] { return std::pair<std::string, std::string>("2.0", "200"); };
        e.uuid = KTWelkorLite::randomUUIDv4;
        e.actor = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.crashes"));
        e.requests = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.crashes.io"));
        e.makeSubscriber = subscriberFactory;
        return e;
    }

    std::shared_ptr<WelkorCrashes> make(bool abbreviated = true) {
        return WelkorCrashes::make(configuration(abbreviated), environment());
    }

    void setNow(double t) {
        std::lock_guard lock(mutex);
        now = t;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex);
        now += seconds;
    }
    double nowValue() {
        std::lock_guard lock(mutex);
        return now;
    }
    std::vector<std::string> logLines() {
        logExecutor->runSync([] {});
        return lines->all();
    }
    bool logged(const std::string& line) {
        auto all = logLines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::vector<standin::TelemetryRequest> requestsTo(const std::string& method, const std::string& path) {
        std::vector<standin::TelemetryRequest> out;
        for (auto& r : service.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }

    static std::string trustedPem();

    standin::TelemetryStandIn service;
    Secrets secrets;
    OrbenvaileEngine::platform::TempFolder data{"crashes"};
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::shared_ptr<dispatch::Executor> logExecutor =
        std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.crashes.log"));
    WelkorCrashSubscriberFactory subscriberFactory;
    std::mutex mutex;
    double now = kDay0;
    std::optional<std::string> userID;
};

// A report as the subscriber would hand it over, captured at `start`.
inline WelkorCrashReport report(const std::string& kind, double start, double received, std::size_t payloadBytes = 100,
                                int tag = 0) {
    WelkorCrashReport r;
    r.reportID = KTWelkorLite::randomUUIDv4();
    r.kind = kind;
    r.platform = "linux";
    r.appVersion = "2.0";
    r.buildNumber = "200";
    r.uploaderAppVersion = "2.0";
    r.uploaderBuildNumber = "200";
    r.sdkVersion = "1.5.21";
    r.capturedStart = start;
    r.capturedEnd = start;
    r.receivedAt = received;
    r.payloadJSON = "{\"tag\":" + std::to_string(tag) + ",\"pad\":\"" +
                    std::string(payloadBytes > 20 ? payloadBytes - 20 : 0, 'x') + "\"}";
    r.payloadJSON.resize(std::max(r.payloadJSON.size(), payloadBytes), ' ');
    r.digest = welkorHexString(r.payloadJSON);
    return r;
}

}  // namespace crashtest
