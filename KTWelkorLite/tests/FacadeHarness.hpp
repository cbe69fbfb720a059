// A facade made with fakes for every dependency: a manual clock drives the main executor, the
// event queue, its uploads and the log; stores live in memory; the transport answers by route.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "KTWelkorLite/Facade.hpp"
#include "KTWelkorLite/Json.hpp"
#include "QueueHarness.hpp"
#include "dispatch/ManualClock.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

namespace welkortest {

using Facade = ::KTWelkorLite::KTWelkorLite;


class MemoryIdentityStorage final : public WelkorIdentityStorage {
public:
    std::string load() override {
        std::lock_guard lock(mutex);
        if (!bytes) throw std::system_error(ENOENT, std::generic_category(), "identity file");
        return *bytes;
    }
    void save(const std::string& b) override {
        std::lock_guard lock(mutex);
        if (failSave) throw std::system_error(EIO, std::generic_category(), "identity file");
        bytes = b;
    }
    std::mutex mutex;
    std::optional<std::string> bytes;
    bool failSave = false;
};

class RecordingSleeper final : public WelkorSleeper {
public:
    void sleep(double seconds) override {
        std::lock_guard lock(mutex);
        waits.push_back(seconds);
    }
    std::vector<double> taken() {
        std::lock_guard lock(mutex);
        return waits;
    }
    std::mutex mutex;
    std::vector<double> waits;
};

// Accepts every event batch (and remembers its events); other routes answer through `answer`.
class RouteTransport final : public WelkorTransport {
public:
    WelkorHTTPResponse send(const WelkorHTTPRequest& request) override {
        std::function<WelkorHTTPResponse(const WelkorHTTPRequest&)> other;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            other = answer;
        }
        if (endsWith(request.url, "/v1/events") || endsWith(request.url, "/v1/e")) {
            const auto batch = decodeBatch(request.body);
            std::lock_guard lock(mutex);
            for (const auto& p : batch) uploaded.push_back(p);
            return {200, "{\"accepted\":" + std::to_string(batch.size()) + "}", std::nullopt};
        }
        if (!other) return {404, "{}", std::nullopt};
        return other(request);
    }
    static bool endsWith(const std::string& url, const std::string& suffix) {
        return url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    std::vector<WelkorHTTPRequest> to(const std::string& suffix) {
        std::lock_guard lock(mutex);
        std::vector<WelkorHTTPRequest> out;
        for (const auto& r : requests)
            if (endsWith(r.url.substr(0, r.url.find('?')), suffix)) out.push_back(r);
        return out;
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& p : uploaded) out.push_back(p.eventName);
        return out;
    }
    std::mutex mutex;
    std::vector<WelkorHTTPRequest> requests;
    std::vector<WelkorEventPayload> uploaded;
    std::function<WelkorHTTPResponse(const WelkorHTTPRequest&)> answer;
};

class FakePurchaseStore final : public PurchaseStore {
public:
    std::vector<WelkorVerificationResult> currentEntitlements() override { return current; }
    std::vector<WelkorVerificationResult> allTransactions() override { return history; }
    std::vector<WelkorVerificationResult> current, history;
};

// Version-4 UUIDs in sequence: 00000001-0000-4000-8000-000000000001, ...
class UUIDSequence {
public:
    std::string operator()() {
        const int n = ++next_;
        char text[40];
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
        return text;
    }

private:
    std::atomic<int> next_{0};
};

struct FacadeHarness {
    // `shellTells`: whether the application is in front comes from the shell's notices, as in the
    // application, instead of from `foreground`.
    explicit FacadeHarness(std::shared_ptr<WelkorTransport> transportOverride = nullptr, bool shellTells = false) {
        vault = std::make_shared<SecretStoreWelkorIdentityVault>(
            [secrets = secrets](const std::string&) { return secrets; }, std::make_shared<NoCloudStore>());
        WelkorFacadeDependencies d;
        d.main = main;
        d.clock = &clock;
        d.makeExecutor = [this](const dispatch::QueueName& name) {
            return std::shared_ptr<dispatch::Executor>(clock.makeExecutor(name));
        };
        d.uploads = uploads;
        d.transport = transportOverride ? transportOverride : transport;
        d.scheduler = std::make_shared<ExecutorRetryScheduler>(retry);
        d.keyValueStore = preferences;
        d.uuid = [this] { return uuids(); };
        d.metadataProvider = [this] {
            if (failMetadata) throw WelkorError::persistenceFailed();
            return metadata;
        };
        d.queueStorageFactory = [this](const std::string& space) -> std::shared_ptr<WelkorQueueStorage> {
            namespaces.push_back(space);
            return queueStorage;
        };
        d.identityStorageFactory = [this](const std::string&) -> std::shared_ptr<WelkorIdentityStorage> {
            if (failIdentityStorage) throw WelkorError::persistenceFailed();
            return identityStorage;
        };
        d.identityVault = vault;
        if (!shellTells) d.isAppForeground = [this] { return foreground.load(); };
        d.distributionChannelProvider = [] { return WelkorDistributionChannel::unknown; };
        d.sleeper = sleeper;
        d.purchaseStore = purchases;
        d.queueJitter = [] { return 0.25; };
        facade = Facade::make(std::move(d));
    }

    // Work still posted would keep the queue and its executors alive past the clock.
    ~FacadeHarness() { clock.runPending(); }

    WelkorConfiguration config(const std::string& endpoint = "https://telemetry.example") const {
        WelkorConfiguration c;
        c.endpoint = endpoint;
        c.apiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";
        c.environment = WelkorEnvironment::production;
        c.keychainService = "com.quellmark.orbenvaile.welkor";
        c.logger = sink;
        c.uuidResolverTimeout = 2;
        return c;
    }
    // Configures on the main executor and lets the queue, its uploads and the log run.
    void configure(const WelkorConfiguration& c, std::optional<std::string> user = std::nullopt) {
        main->runSync([&] { facade->configure(c, user); });
        clock.runPending();
    }
    void settle() { clock.runPending(); }
    // The events waiting in the queue file, in order.
    std::vector<WelkorEventPayload> pending() {
        std::vector<WelkorEventPayload> out;
        if (!queueStorage->bytes) return out;
        for (const auto& e : decodeQueueDocument(*queueStorage->bytes)) out.push_back(e.payload);
        return out;
    }

    dispatch::ManualClock clock;
    std::shared_ptr<dispatch::Executor> main{clock.makeExecutor({"main", "main"})};
    std::shared_ptr<dispatch::Executor> uploads{clock.makeExecutor({"welkorlite.uploads", "welkor-uploads"})};
    std::shared_ptr<dispatch::Executor> retry{clock.makeExecutor({"welkorlite.retry", "welkor-retry"})};
    std::shared_ptr<MemoryWelkorKeyValueStore> preferences = std::make_shared<MemoryWelkorKeyValueStore>();
    std::shared_ptr<orbenvaile::testing::FakeSecretStore> secrets = std::make_shared<orbenvaile::testing::FakeSecretStore>();
    std::shared_ptr<SecretStoreWelkorIdentityVault> vault;
    std::shared_ptr<MemoryStorage> queueStorage = std::make_shared<MemoryStorage>();
    std::shared_ptr<MemoryIdentityStorage> identityStorage = std::make_shared<MemoryIdentityStorage>();
    std::shared_ptr<RouteTransport> transport = std::make_shared<RouteTransport>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::shared_ptr<FakePurchaseStore> purchases = std::make_shared<FakePurchaseStore>();
    std::shared_ptr<Lines> sink = std::make_shared<Lines>();
    std::atomic<bool> foreground{true};
    bool failMetadata = false;
    bool failIdentityStorage = false;
    std::vector<std::string> namespaces;
    WelkorAppMetadata metadata = WelkorAppMetadata::make("com.quellmark.orbenvaile", "1.4.0", "140", "1.5.21", "6.1.0");
    UUIDSequence uuids;
    std::shared_ptr<Facade> facade;
};

// True when `lines` holds `wanted` in this order (other lines may come between).
inline bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::size_t k = 0;
    for (const auto& l : lines)
        if (k < wanted.size() && l == wanted[k]) ++k;
    return k == wanted.size();
}

}  // namespace welkortest
