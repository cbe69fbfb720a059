// The user and installation identities and the vault they keep them in: the secret store (one
// store, the application's) and a cloud key-value store, which on Linux has no account.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KTWelkorLite/Stores.hpp"
#include "OrbenvaileEngine/platform/SecretStore.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

// A cloud key-value store with synchronisation requests and change notices.
class WelkorCloudStore {
public:
    // The change reasons a notice names.
    static constexpr int kServerChange = 0;
    static constexpr int kInitialSync = 1;
    static constexpr int kQuotaViolation = 2;
    static constexpr int kAccountChange = 3;
    using Observer = std::function<void(int reason, const std::vector<std::string>& changedKeys)>;

    virtual ~WelkorCloudStore() = default;
    virtual bool hasAccount() const = 0;
    // False when the store refuses to synchronise.
    virtual bool synchronize() = 0;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual void set(std::string_view value, std::string_view key) = 0;
    // Notices may come on any thread. The token ends them through removeObserver.
    virtual int addObserver(Observer observer) = 0;
    virtual void removeObserver(int token) = 0;
};

// Linux has no cloud key-value store: no account, nothing kept, no notices.
class NoCloudStore final : public WelkorCloudStore {
public:
    bool hasAccount() const override { return false; }
    bool synchronize() override { return false; }
    std::optional<std::string> string(std::string_view) const override { return std::nullopt; }
    void set(std::string_view, std::string_view) override {}
    int addObserver(Observer) override { return 0; }
    void removeObserver(int) override {}
};

class WelkorIdentityVault {
public:
    virtual ~WelkorIdentityVault() = default;
    virtual bool isCloudAvailable() = 0;
    virtual std::optional<std::string> cloudString(std::string_view key) = 0;
    // Blocks: true once the cloud reports its first synchronisation or a change of `key`; false
    // without an account, when synchronisation is refused, or after `timeoutSeconds`.
    virtual bool waitForCloudSynchronization(std::string_view key, double timeoutSeconds) = 0;
    virtual std::optional<std::string> keychainString(std::string_view account) = 0;
    virtual void setCloudString(std::string_view value, std::string_view key) = 0;
    // True when the value is kept.
    virtual bool setKeychainString(std::string_view value, std::string_view account) = 0;
};

// The vault over the application's secret store (one store per service name) and a cloud store.
// Reads that fail answer none, writes that fail answer false; nothing is logged.
class SecretStoreWelkorIdentityVault final : public WelkorIdentityVault {
public:
    using StoreFactory = std::function<std::shared_ptr<OrbenvaileEngine::platform::SecretStore>(const std::string& service)>;
    static constexpr std::string_view kDefaultService = "com.welkor.analytics";

    SecretStoreWelkorIdentityVault(StoreFactory stores, std::shared_ptr<WelkorCloudStore> cloud);
    // The secret files of `service` under $XDG_DATA_HOME/orbenvaile/secrets.
    static StoreFactory secretFiles();

    void setKeychainService(const std::string& service);
    std::string keychainService() const;

    bool isCloudAvailable() override;
    std::optional<std::string> cloudString(std::string_view key) override;
    bool waitForCloudSynchronization(std::string_view key, double timeoutSeconds) override;
    std::optional<std::string> keychainString(std::string_view account) override;
    void setCloudString(std::string_view value, std::string_view key) override;
    bool setKeychainString(std::string_view value, std::string_view account) override;

    // Runs `handler` on `main` after each change notice of the cloud store; the token ends it.
    int observeCloudChanges(std::function<void()> handler, std::shared_ptr<dispatch::Executor> main);
    void stopObserving(int token);

private:
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store() const;

    StoreFactory factory_;
    std::shared_ptr<WelkorCloudStore> cloud_;
    mutable std::mutex mutex_;
    std::string service_;
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store_;
};

// Random version-4 UUID text, lower-case.
std::string randomUUIDv4();

class WelkorUserIdentity {
public:
    enum class SelectionSource { automatic, host };
    struct Selection {
        std::string value;
        SelectionSource source = SelectionSource::automatic;
        bool operator==(const Selection&) const = default;
    };

    static constexpr std::string_view kKey = "c.w.a.u.i";
    static constexpr std::string_view kSelectionKey = "c.w.a.u.i.selection.v1";

    WelkorUserIdentity(std::shared_ptr<WelkorKeyValueStore> preferences, std::shared_ptr<WelkorIdentityVault> vault,
                       std::function<std::string()> uuid = randomUUIDv4);

    // Held by a caller that runs several steps as one; every operation below takes it too.
    std::recursive_mutex& lock() { return lock_; }

    // Throws WelkorError::invalidConfiguration("userID must be a UUID v4") for a bad host id.
    std::string select(const std::optional<std::string>& userID);
    void selectHost(const std::string& value);
    std::string adopt(const std::string& uuid, bool asHost);
    std::string resolve(bool publishToCloud, bool consultCloud);
    std::optional<Selection> currentSelection();
    // Blocks while it waits for the cloud (never holding the lock meanwhile).
    std::string resolveAwaitingCloud(const std::optional<std::string>& userID);
    std::optional<std::string> pendingCloudUserID();
    void publishAfterCloudSync();

    static std::string selectionText(const Selection& selection);
    static std::optional<Selection> parseSelection(std::string_view text);

    // How long the cloud is waited for; 3 s.
    double cloudWaitSeconds = 3.0;

private:
    std::optional<std::string> validCloud();
    void storeSelection(const Selection& selection);
    void writeLocal(const std::string& value);

    std::shared_ptr<WelkorKeyValueStore> preferences_;
    std::shared_ptr<WelkorIdentityVault> vault_;
    std::function<std::string()> uuid_;
    std::recursive_mutex lock_;
    std::optional<Selection> selected_;
};

// The installation record file, identity-v1.json beside the queue file.
class WelkorIdentityStorage {
public:
    virtual ~WelkorIdentityStorage() = default;
    // Throws std::system_error (ENOENT for no file) on any read failure.
    virtual std::string load() = 0;
    virtual void save(const std::string& bytes) = 0;
};

class FileWelkorIdentityStorage final : public WelkorIdentityStorage {
public:
    // Throws WelkorError::persistenceFailed without a data folder.
    FileWelkorIdentityStorage(const std::optional<std::filesystem::path>& dataHome, std::string_view namespaceName);
    std::string load() override;
    // Atomic, flushed to disk.
    void save(const std::string& bytes) override;
    const std::filesystem::path& fileURL() const { return file_; }

private:
    std::filesystem::path file_;
};

class WelkorInstallationIdentity {
public:
    static constexpr std::string_view kKey = "c.w.a.i.i";
    static constexpr std::string_view kLegacyKey = "com.drell.welkorlite.installation.v1";
    static constexpr std::string_view kFirstLaunchAccount = "welkorlite.first-launch.installation.v1";

    struct Record {
        std::int64_t version = 1;
        std::string installationID;
        std::optional<bool> firstLaunchRecorded;
    };
    static std::string encodeRecord(const Record& record);

    WelkorInstallationIdentity(std::shared_ptr<WelkorKeyValueStore> preferences,
                               std::shared_ptr<WelkorIdentityStorage> storage,
                               std::shared_ptr<WelkorIdentityVault> vault, std::function<std::string()> uuid = randomUUIDv4);

    std::string resolve();
    std::string regenerate();
    std::optional<bool> firstLaunchRecorded(const std::string& installationID);

private:
    std::optional<std::string> validStored(const std::optional<std::string>& value) const;
    Record loadRecord();
    void saveRecord(const std::string& id);
    std::string newIdentifier();

    std::shared_ptr<WelkorKeyValueStore> preferences_;
    std::shared_ptr<WelkorIdentityStorage> storage_;
    std::shared_ptr<WelkorIdentityVault> vault_;
    std::function<std::string()> uuid_;
};

}  // namespace KTWelkorLite
