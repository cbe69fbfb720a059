// For tests of the sharing features against the telemetry stand-in over loopback HTTPS: the
// service with its own test CA, secret stores in memory, a temporary data folder, a fixed clock, and
// a main executor of its own that the test waits on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/standin/telemetry.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

namespace Orbenvaile::telemetry::testing {

inline const std::string kAppKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFabcdef";

class LoopbackService {
public:
    LoopbackService() : service(cert(), kAppKey) {}

    static orbenvaile::standin::TestCa& ca() {
        static auto* c = new orbenvaile::standin::TestCa();
        return *c;
    }
    static orbenvaile::standin::ServerCert& cert() {
        static auto* c = new orbenvaile::standin::ServerCert(ca().issue({}, {"127.0.0.1"}));
        return *c;
    }

    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> secrets(const std::string& name) {
        std::lock_guard lock(mutex);
        auto& store = stores[name];
        if (!store) store = std::make_shared<orbenvaile::testing::FakeSecretStore>();
        return store;
    }
    std::shared_ptr<KTWelkorLite::WelkorTransport> transport() const {
        KTWelkorLite::WelkorHTTPSession session;
        session.trustedCaPem = ca().cert_pem();
        return std::make_shared<KTWelkorLite::CurlWelkorTransport>(session);
    }
    std::shared_ptr<dispatch::Executor> executor(const std::string& label) const {
        return std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel(label));
    }

    // Polls `done` on the main executor until it holds or five seconds pass.
    bool waitOnMain(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            bool ok = false;
            main->runSync([&] { ok = done(); });
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    orbenvaile::standin::TelemetryStandIn service;
    OrbenvaileEngine::platform::TempFolder data{"telemetry-loopback"};
    std::shared_ptr<dispatch::Executor> main = executor("test.main");
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<orbenvaile::testing::FakeSecretStore>> stores;
};

}  // namespace Orbenvaile::telemetry::testing
