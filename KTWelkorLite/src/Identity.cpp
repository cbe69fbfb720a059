#include "KTWelkorLite/Identity.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Text.hpp"
#include "OrbenvaileEngine/platform/AtomicFile.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"

namespace KTWelkorLite {

namespace {

bool validUtf8(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = bytes[i];
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= bytes.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

std::optional<std::string> valid(const std::optional<std::string>& value) {
    if (value && isWelkorUUIDv4(*value)) return asciiLower(*value);
    return std::nullopt;
}

}  // namespace

std::string randomUUIDv4() {
    std::uint8_t b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device device;
        for (auto& x : b) x = static_cast<std::uint8_t>(device());
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// ---- vault ---------------------------------------------------------------------------------

SecretStoreWelkorIdentityVault::SecretStoreWelkorIdentityVault(StoreFactory stores, std::shared_ptr<WelkorCloudStore> cloud)
    : factory_(std::move(stores)), cloud_(std::move(cloud)), service_(kDefaultService), store_(factory_(service_)) {}

SecretStoreWelkorIdentityVault::StoreFactory SecretStoreWelkorIdentityVault::secretFiles() {
    return [](const std::string& service) -> std::shared_ptr<OrbenvaileEngine::platform::SecretStore> {
        // The program's choice (the keyring or the secret files); without a data folder every read
        // answers none and every write false.
        if (auto store = OrbenvaileEngine::platform::standardSecretStore(service)) return store;
        return std::make_shared<OrbenvaileEngine::platform::SecretFileStore>("/nonexistent", service);
    };
}

void SecretStoreWelkorIdentityVault::setKeychainService(const std::string& service) {
    auto store = factory_(service);
    std::lock_guard lock(mutex_);
    service_ = service;
    store_ = std::move(store);
}

std::string SecretStoreWelkorIdentityVault::keychainService() const {
    std::lock_guard lock(mutex_);
    return service_;
}

std::shared_ptr<OrbenvaileEngine::platform::SecretStore> SecretStoreWelkorIdentityVault::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

bool SecretStoreWelkorIdentityVault::isCloudAvailable() { return cloud_->hasAccount() && cloud_->synchronize(); }

std::optional<std::string> SecretStoreWelkorIdentityVault::cloudString(std::string_view key) { return cloud_->string(key); }

void SecretStoreWelkorIdentityVault::setCloudString(std::string_view value, std::string_view key) {
    if (!cloud_->hasAccount() || !cloud_->synchronize()) return;
    cloud_->set(value, key);
    cloud_->synchronize();
}

std::optional<std::string> SecretStoreWelkorIdentityVault::keychainString(std::string_view account) {
    try {
        auto bytes = store()->load(account);
        if (!bytes || !validUtf8(*bytes)) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    } catch (...) {
        return std::nullopt;
    }
}

bool SecretStoreWelkorIdentityVault::setKeychainString(std::string_view value, std::string_view account) {
    try {
        store()->save(account, OrbenvaileEngine::platform::SecretBytes(value.begin(), value.end()));
        return true;
    } catch (...) {
        return false;
    }
}

bool SecretStoreWelkorIdentityVault::waitForCloudSynchronization(std::string_view key, double timeoutSeconds) {
    if (!cloud_->hasAccount() || !cloud_->synchronize()) return false;
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> result;
        void finish(bool value) {
            {
                std::lock_guard lock(mutex);
                if (result) return;
                result = value;
            }
            done.notify_all();
        }
    };
    auto waiter = std::make_shared<Waiter>();
    std::weak_ptr<Waiter> weak = waiter;
    const int token = cloud_->addObserver([weak, key = std::string(key)](int reason, const std::vector<std::string>& keys) {
        auto w = weak.lock();
        if (!w) return;
        if (reason == WelkorCloudStore::kInitialSync || std::find(keys.begin(), keys.end(), key) != keys.end()) w->finish(true);
    });
    if (!cloud_->synchronize()) waiter->finish(false);
    bool result = false;
    {
        std::unique_lock lock(waiter->mutex);
        waiter->done.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return waiter->result.has_value(); });
        if (!waiter->result) waiter->result = false;  // timed out: later notices find it finished
        result = *waiter->result;
    }
    cloud_->removeObserver(token);
    return result;
}

int SecretStoreWelkorIdentityVault::observeCloudChanges(std::function<void()> handler,
                                                        std::shared_ptr<dispatch::Executor> main) {
    return cloud_->addObserver([handler = std::move(handler), main = std::move(main)](int, const std::vector<std::string>&) {
        main->post(handler);
    });
}

void SecretStoreWelkorIdentityVault::stopObserving(int token) { cloud_->removeObserver(token); }

// ---- user identity -------------------------------------------------------------------------

WelkorUserIdentity::WelkorUserIdentity(std::shared_ptr<WelkorKeyValueStore> preferences,
                                       std::shared_ptr<WelkorIdentityVault> vault, std::function<std::string()> uuid)
    : preferences_(std::move(preferences)), vault_(std::move(vault)), uuid_(std::move(uuid)) {}

std::string WelkorUserIdentity::selectionText(const Selection& s) {
    return std::string(s.source == SelectionSource::host ? "host" : "automatic") + ":" + s.value;
}

std::optional<WelkorUserIdentity::Selection> WelkorUserIdentity::parseSelection(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto source = text.substr(0, colon);
    const auto value = text.substr(colon + 1);
    if (source.empty() || value.empty()) return std::nullopt;
    Selection s;
    if (source == "automatic") {
        s.source = SelectionSource::automatic;
    } else if (source == "host") {
        s.source = SelectionSource::host;
    } else {
        return std::nullopt;
    }
    if (!isWelkorUUIDv4(value)) return std::nullopt;
    s.value = asciiLower(value);
    return s;
}

std::optional<std::string> WelkorUserIdentity::validCloud() { return valid(vault_->cloudString(kKey)); }

void WelkorUserIdentity::writeLocal(const std::string& value) {
    vault_->setKeychainString(value, kKey);
    preferences_->set(value, kKey);
}

void WelkorUserIdentity::storeSelection(const Selection& selection) {
    selected_ = selection;
    const auto text = selectionText(selection);
    vault_->setKeychainString(text, kSelectionKey);
    preferences_->set(text, kSelectionKey);
}

std::optional<WelkorUserIdentity::Selection> WelkorUserIdentity::currentSelection() {
    std::lock_guard lock(lock_);
    if (selected_) return selected_;
    if (auto kept = vault_->keychainString(kSelectionKey))
        if (auto s = parseSelection(*kept)) return s;
    if (auto kept = preferences_->string(kSelectionKey))
        if (auto s = parseSelection(*kept)) return s;
    return std::nullopt;
}

void WelkorUserIdentity::selectHost(const std::string& value) {
    std::lock_guard lock(lock_);
    vault_->setCloudString(value, kKey);
    vault_->setKeychainString(value, kKey);
    preferences_->set(value, kKey);
    storeSelection({value, SelectionSource::host});
}

std::string WelkorUserIdentity::select(const std::optional<std::string>& userID) {
    std::lock_guard lock(lock_);
    if (!userID) return resolve(false, false);
    const auto value = asciiLower(*userID);
    if (!isWelkorUUIDv4(value)) throw WelkorError::invalidConfiguration("userID must be a UUID v4");
    selectHost(value);
    return value;
}

std::string WelkorUserIdentity::adopt(const std::string& uuid, bool asHost) {
    std::lock_guard lock(lock_);
    const auto value = asciiLower(uuid);
    if (!isWelkorUUIDv4(value)) throw WelkorError::invalidConfiguration("userID must be a UUID v4");
    if (asHost) {
        selectHost(value);
    } else {
        writeLocal(value);
        storeSelection({value, SelectionSource::automatic});
    }
    return value;
}

std::string WelkorUserIdentity::resolve(bool publishToCloud, bool consultCloud) {
    std::lock_guard lock(lock_);
    if (const auto s = currentSelection()) {
        if (s->source == SelectionSource::host) {
            writeLocal(s->value);
            storeSelection(*s);
            vault_->setCloudString(s->value, kKey);
            return s->value;
        }
        if (consultCloud || !selected_) {
            if (const auto cloud = validCloud()) {
                writeLocal(*cloud);
                storeSelection({*cloud, SelectionSource::automatic});
                return *cloud;
            }
        }
        writeLocal(s->value);
        storeSelection(*s);
        if (publishToCloud && !validCloud()) vault_->setCloudString(s->value, kKey);
        return s->value;
    }
    if (const auto cloud = validCloud()) {
        vault_->setCloudString(*cloud, kKey);
        writeLocal(*cloud);
        storeSelection({*cloud, SelectionSource::automatic});
        return *cloud;
    }
    auto value = valid(vault_->keychainString(kKey));
    if (!value) value = valid(preferences_->string(kKey));
    if (!value) {
        value = asciiLower(uuid_());
        if (!isWelkorUUIDv4(*value)) value = randomUUIDv4();
    }
    if (publishToCloud) vault_->setCloudString(*value, kKey);
    writeLocal(*value);
    storeSelection({*value, SelectionSource::automatic});
    return *value;
}

std::string WelkorUserIdentity::resolveAwaitingCloud(const std::optional<std::string>& userID) {
    if (userID) return select(userID);
    {
        std::lock_guard lock(lock_);
        if (const auto s = currentSelection()) {
            writeLocal(s->value);
            storeSelection(*s);
            if (s->source == SelectionSource::host) {
                vault_->setCloudString(s->value, kKey);
                return resolve(false, true);
            }
            if (!vault_->isCloudAvailable() || validCloud()) return resolve(false, true);
        } else {
            if (validCloud()) return resolve(false, false);
            if (!vault_->isCloudAvailable()) return resolve(false, false);
        }
    }
    const bool heard = vault_->waitForCloudSynchronization(kKey, cloudWaitSeconds);
    std::lock_guard lock(lock_);
    return resolve(heard, true);
}

std::optional<std::string> WelkorUserIdentity::pendingCloudUserID() {
    std::lock_guard lock(lock_);
    const auto s = currentSelection();
    if (s && s->source == SelectionSource::host) {
        if (vault_->cloudString(kKey) != s->value) vault_->setCloudString(s->value, kKey);
        return std::nullopt;
    }
    return validCloud();
}

void WelkorUserIdentity::publishAfterCloudSync() {
    if (!vault_->isCloudAvailable()) return;
    const bool heard = vault_->waitForCloudSynchronization(kKey, cloudWaitSeconds);
    std::lock_guard lock(lock_);
    const auto s = currentSelection();
    if (heard && !validCloud() && s && s->source == SelectionSource::automatic) vault_->setCloudString(s->value, kKey);
}

// ---- installation identity -----------------------------------------------------------------

FileWelkorIdentityStorage::FileWelkorIdentityStorage(const std::optional<std::filesystem::path>& dataHome,
                                                     std::string_view namespaceName) {
    if (!dataHome) throw WelkorError::persistenceFailed();
    file_ = *dataHome / "WelkorLite" / storageNamespace(namespaceName) / "identity-v1.json";
}

std::string FileWelkorIdentityStorage::load() {
    int error = 0;
    auto bytes = OrbenvaileEngine::platform::readWholeFile(file_, error);
    if (!bytes) throw std::system_error(error, std::generic_category(), "identity file");
    return *bytes;
}

void FileWelkorIdentityStorage::save(const std::string& bytes) {
    if (!OrbenvaileEngine::platform::makePrivateFolders(file_.parent_path()))
        throw std::system_error(errno, std::generic_category(), "identity folder");
    // Written through a flushed temporary file and a rename.
    if (!OrbenvaileEngine::platform::replaceFileAtomically(file_, bytes))
        throw std::system_error(errno, std::generic_category(), "identity file");
}

WelkorInstallationIdentity::WelkorInstallationIdentity(std::shared_ptr<WelkorKeyValueStore> preferences,
                                                       std::shared_ptr<WelkorIdentityStorage> storage,
                                                       std::shared_ptr<WelkorIdentityVault> vault,
                                                       std::function<std::string()> uuid)
    : preferences_(std::move(preferences)), storage_(std::move(storage)), vault_(std::move(vault)), uuid_(std::move(uuid)) {}

std::string WelkorInstallationIdentity::encodeRecord(const Record& record) {
    nlohmann::json object = nlohmann::json::object();
    object[snakeCase("version")] = record.version;
    object[snakeCase("installationID")] = record.installationID;
    if (record.firstLaunchRecorded) object["first_launch_recorded"] = *record.firstLaunchRecorded;
    return writeJson(object);
}

std::optional<std::string> WelkorInstallationIdentity::validStored(const std::optional<std::string>& value) const {
    return valid(value);
}

WelkorInstallationIdentity::Record WelkorInstallationIdentity::loadRecord() {
    const auto bytes = storage_->load();  // read failures pass on
    Record record;
    try {
        const auto object = nlohmann::json::parse(bytes);
        record.version = object.at("version").get<std::int64_t>();
        record.installationID = object.at("installation_id").get<std::string>();
        if (auto it = object.find("first_launch_recorded"); it != object.end()) record.firstLaunchRecorded = it->get<bool>();
    } catch (const nlohmann::json::exception&) {
        throw WelkorError::persistenceFailed();
    }
    if (record.version != 1 || !isWelkorUUIDv4(record.installationID)) throw WelkorError::persistenceFailed();
    record.installationID = asciiLower(record.installationID);
    return record;
}

void WelkorInstallationIdentity::saveRecord(const std::string& id) {
    std::string bytes;
    try {
        bytes = encodeRecord({1, id, std::nullopt});
    } catch (const std::exception&) {
        throw WelkorError::persistenceFailed();
    }
    storage_->save(bytes);
}

std::string WelkorInstallationIdentity::newIdentifier() {
    auto id = asciiLower(uuid_());
    if (!isWelkorUUIDv4(id)) throw WelkorError::persistenceFailed();
    return id;
}

std::string WelkorInstallationIdentity::resolve() {
    auto keep = [&](const std::string& id) {
        vault_->setKeychainString(id, kKey);
        preferences_->set(id, kKey);
        return id;
    };
    auto known = validStored(vault_->keychainString(kKey));
    if (!known) known = validStored(preferences_->string(kKey));
    if (known) return keep(*known);
    if (const auto legacy = validStored(preferences_->string(kLegacyKey))) {
        saveRecord(*legacy);
        return keep(*legacy);
    }
    try {
        return keep(loadRecord().installationID);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory) throw;
    }
    const auto id = newIdentifier();
    saveRecord(id);
    return keep(id);
}

std::string WelkorInstallationIdentity::regenerate() {
    const auto id = newIdentifier();
    saveRecord(id);
    if (!vault_->setKeychainString(id, kKey)) throw WelkorError::persistenceFailed();
    preferences_->set(id, kKey);
    return id;
}

std::optional<bool> WelkorInstallationIdentity::firstLaunchRecorded(const std::string& installationID) {
    const auto given = asciiLower(installationID);
    if (validStored(vault_->keychainString(kFirstLaunchAccount)) == given) return true;
    Record record;
    try {
        record = loadRecord();
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return false;
        throw;
    }
    if (record.installationID != given) return false;
    return record.firstLaunchRecorded;
}

}  // namespace KTWelkorLite
