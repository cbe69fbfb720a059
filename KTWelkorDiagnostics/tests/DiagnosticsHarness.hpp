// For the diagnostics module's tests: the stand-in service over loopback HTTPS, secret stores in
// memory, a temporary data folder, a clock the test sets and a stand-in sanitizer.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KTWelkorDiagnostics/WelkorDiagnostics.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/standin/telemetry.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

namespace diagtest {

using namespace KTWelkorDiagnostics;
namespace standin = orbenvaile::standin;

inline const std::string kApiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";
inline const std::string kConsent = "velmora-diagnostics-v1";
// 2026-12-01T10:00:00Z on the module's time base.
inline constexpr double kStart = 1'796'083'200.0 + 36'000 - 978'307'200.0;

// The telemetry core's sanitizer stands behind this seam; the tests' one marks what it saw.
inline std::string fakeSanitize(const std::string& text) {
    std::string out = text;
    for (auto at = out.find("token=abc"); at != std::string::npos; at = out.find("token=abc")) out.replace(at, 9, "token=[redacted]");
    return out;
}

class DiagWorld {
public:
    DiagWorld() : service(cert(), kApiKey) {}

    static standin::TestCa& ca() {
        static auto* c = new standin::TestCa();
        return *c;
    }
    static standin::ServerCert& cert() {
        static auto* c = new standin::ServerCert(ca().issue({}, {"127.0.0.1"}));
        return *c;
    }

    WelkorDiagnosticsConfiguration configuration(bool abbreviated = true) {
        WelkorDiagnosticsConfiguration c;
        c.endpoint = service.baseUrl();
        c.apiKey = kApiKey;
        c.bundleIdentifier = "com.quellmark.orbenvaile";
        c.consentVersion = kConsent;
        c.consentText = "Share redacted error logs";
        c.keychainService = "com.welkor.diagnostics";
        c.requiresWelkorUserID = requiresUser;
        c.useAbbreviatedRoutes = abbreviated;
        return c;
    }

    WelkorDiagnosticsEnvironment environment() {
        WelkorDiagnosticsEnvironment e;
        e.secretStores = [this](const std::string& s) {
            std::lock_guard lock(mutex);
            auto& store = stores[s];
            if (!store) store = std::make_shared<orbenvaile::testing::FakeSecretStore>();
            return store;
        };
        e.dataHome = data.path();
        KTWelkorLite::WelkorHTTPSession session;
        session.trustedCaPem = ca().cert_pem();
        e.transport = std::make_shared<KTWelkorLite::CurlWelkorTransport>(session);
        e.now = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        e.labels = [] { return std::pair<std::string, std::string>("2.0", "200"); };
        e.uuid = KTWelkorLite::randomUUIDv4;
        e.actor = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.diagnostics"));
        e.requests = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.diagnostics.io"));
        e.sanitize = fakeSanitize;
        return e;
    }

    std::shared_ptr<WelkorDiagnostics> make(bool abbreviated = true) {
        return WelkorDiagnostics::make(configuration(abbreviated), environment());
    }
    // Consent accepted and enrolled.
    std::shared_ptr<WelkorDiagnostics> consented() {
        auto d = make();
        runBlocking(d->acceptConsent(kConsent));
        return d;
    }

    std::shared_ptr<orbenvaile::testing::FakeSecretStore> store() {
        std::lock_guard lock(mutex);
        return stores.size() == 1 ? stores.begin()->second : nullptr;
    }
    void setNow(double t) {
        std::lock_guard lock(mutex);
        now = t;
    }
    void advance(double s) {
        std::lock_guard lock(mutex);
        now += s;
    }
    double nowValue() {
        std::lock_guard lock(mutex);
        return now;
    }
    std::size_t count(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (auto& r : service.requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }

    standin::TelemetryStandIn service;
    OrbenvaileEngine::platform::TempFolder data{"diagnostics"};
    std::map<std::string, std::shared_ptr<orbenvaile::testing::FakeSecretStore>> stores;
    std::mutex mutex;
    double now = kStart;
    bool requiresUser = false;
};

// A provider that counts its calls and hands out `text`.
struct Provider {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::optional<std::string> text = std::string("error: disk full at /home/ann/x\ntoken=abc\n");
    WelkorDiagnosticLogProvider get() const {
        auto c = calls;
        auto t = text;
        return [c, t]() -> dispatch::Async<std::optional<std::string>> {
            ++*c;
            co_return t;
        };
    }
};

inline standin::TelemetryScript answer(int status, std::string body = "{}",
                                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    standin::TelemetryScript s;
    s.status = status;
    s.body = std::move(body);
    s.headers = std::move(headers);
    return s;
}

template <class F>
std::optional<WelkorDiagnosticsError> diagError(F&& f) {
    try {
        f();
    } catch (const WelkorDiagnosticsError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace diagtest
