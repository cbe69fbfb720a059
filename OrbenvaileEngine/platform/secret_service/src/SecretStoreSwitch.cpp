#include "OrbenvaileEngine/platform/SecretStoreSwitch.hpp"

#include <sys/stat.h>

#include <ctime>
#include <set>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"

namespace OrbenvaileEngine::platform {

namespace {

std::string reasonOf(const PlatformError& error) {
    if (const auto* failed = std::get_if<PlatformError::Failed>(&error.value)) return failed->reason;
    return error.description();
}

// Renames the file of `name` out of the items' way; its new file name, or none.
std::optional<std::string> setAside(const SecretFileStore& files, const std::string& name) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::filesystem::path from = files.itemPath(name);
    for (int n = 1; n < 100; ++n) {
        const std::string to = from.filename().string() + ".set-aside-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        struct stat st {};
        if (::lstat((files.folder() / to).c_str(), &st) == 0) continue;
        if (::rename(from.c_str(), (files.folder() / to).c_str()) != 0) return std::nullopt;
        return to;
    }
    return std::nullopt;
}

class KeyringWithLeftovers final : public SecretStore {
public:
    KeyringWithLeftovers(std::shared_ptr<SecretStore> keyring, std::shared_ptr<SecretFileStore> files,
                         const std::vector<std::string>& leftovers)
        : keyring_(std::move(keyring)), files_(std::move(files)), leftovers_(leftovers.begin(), leftovers.end()) {}

    std::optional<SecretBytes> load(std::string_view name) override {
        if (isLeftover(name)) return files_->load(name);
        return keyring_->load(name);
    }
    void save(std::string_view name, const SecretBytes& value) override {
        keyring_->save(name, value);
        if (isLeftover(name)) {
            files_->remove(name);
            forget(name);
        }
    }
    void remove(std::string_view name) override {
        keyring_->remove(name);
        if (isLeftover(name)) {
            files_->remove(name);
            forget(name);
        }
    }

private:
    bool isLeftover(std::string_view name) {
        std::lock_guard lock(mutex_);
        return leftovers_.contains(std::string(name));
    }
    void forget(std::string_view name) {
        std::lock_guard lock(mutex_);
        leftovers_.erase(std::string(name));
    }

    const std::shared_ptr<SecretStore> keyring_;
    const std::shared_ptr<SecretFileStore> files_;
    std::mutex mutex_;
    std::set<std::string> leftovers_;
};

}  // namespace

std::shared_ptr<SecretStore> keyringWithLeftovers(std::shared_ptr<SecretStore> keyring,
                                                  std::shared_ptr<SecretFileStore> files,
                                                  const std::vector<std::string>& leftBehind) {
    return std::make_shared<KeyringWithLeftovers>(std::move(keyring), std::move(files), leftBehind);
}

SecretFilesMove moveSecretFiles(SecretFileStore& files, SecretStore& into,
                                const std::function<void(const std::string&)>& log) {
    SecretFilesMove out;
    std::vector<std::string> names;
    try {
        names = files.names();
    } catch (const PlatformError& e) {
        if (log) log("secret store: the secret files cannot be listed, left where they are: " + reasonOf(e));
        return out;
    }
    for (const auto& name : names) {
        try {
            const auto value = files.load(name);
            if (!value) continue;  // gone meanwhile
            const auto held = into.load(name);
            if (held && *held != *value) {
                // A run without the keyring made its own (a new connection key, say): the keyring's
                // is the one others know, so it stays and the file goes out of the way.
                const auto aside = setAside(files, name);
                if (log)
                    log("secret store: \"" + name + "\" is in the keyring with another value: the keyring's is kept" +
                        (aside ? ", the file set aside as " + *aside : ", and the file cannot be set aside"));
                out.setAside.push_back(name);
                continue;
            }
            if (!held) {
                into.save(name, *value);
                if (into.load(name) != value)
                    throw PlatformError{PlatformError::Failed{"the keyring gave back another value"}};
            }
        } catch (const PlatformError& e) {
            if (log) log("secret store: \"" + name + "\" stays in its file: " + reasonOf(e));
            out.leftBehind.push_back(name);
            continue;
        }
        try {
            files.remove(name);
        } catch (const PlatformError& e) {
            // The keyring holds the value now; the file is only a stale copy.
            if (log) log("secret store: the file of \"" + name + "\" cannot be removed: " + reasonOf(e));
        }
        out.moved.push_back(name);
    }
    return out;
}

// The keyring's connection: made at start when the keyring answers, else at a later try.
struct SecretStoreSwitch::Keyring {
    std::chrono::milliseconds patience;
    std::mutex mutex;
    std::shared_ptr<SecretServiceConnection> connection;

    // Throws PlatformError with the reason while the keyring cannot be used.
    std::shared_ptr<SecretServiceConnection> reach() {
        std::lock_guard lock(mutex);
        if (!connection) {
            auto made = SecretServiceConnection::connect(patience);
            made->ensureUnlocked();
            connection = std::move(made);
        }
        return connection;
    }
    std::shared_ptr<SecretServiceConnection> current() {
        std::lock_guard lock(mutex);
        return connection;
    }
};

namespace {

using Log = std::function<void(const std::string&)>;

bool hasKeyringMarker(const SecretFileStore& files) {
    struct stat st {};
    return ::lstat((files.folder() / keyringMarkerName).c_str(), &st) == 0;
}

// The service's store in the keyring, with what a run without it left in the files moved over and
// the marker written.
std::shared_ptr<SecretStore> openInKeyring(const std::shared_ptr<SecretServiceConnection>& connection,
                                           const std::string& service, const std::shared_ptr<SecretFileStore>& files,
                                           const Log& log) {
    auto keyring = std::make_shared<SecretServiceStore>(connection, service);
    const auto move = moveSecretFiles(*files, *keyring, log);
    if (!move.moved.empty() && log)
        log("secret store: " + std::to_string(move.moved.size()) + " item(s) of " + service +
            " moved from the secret files into the keyring");
    if (!hasKeyringMarker(*files)) {
        const auto folderProblem = makeProgramFolder(files->folder());
        if (folderProblem ||
            !replaceFileAtomically(files->folder() / keyringMarkerName,
                                   "The secrets of this service are kept in the desktop's keyring.\n")) {
            if (log) log("secret store: the keyring's marker for " + service + " cannot be written");
        }
    }
    if (move.leftBehind.empty()) return keyring;
    return keyringWithLeftovers(keyring, files, move.leftBehind);
}

// A service whose secrets are in the keyring, at a start the keyring did not answer: nothing is
// kept in files, every use tries the keyring again.
class KeyringNeeded final : public SecretStore {
public:
    KeyringNeeded(std::shared_ptr<SecretStoreSwitch::Keyring> keyring, std::string service,
                  std::shared_ptr<SecretFileStore> files, Log log)
        : keyring_(std::move(keyring)), service_(std::move(service)), files_(std::move(files)), log_(std::move(log)) {}

    std::optional<SecretBytes> load(std::string_view name) override { return opened()->load(name); }
    void save(std::string_view name, const SecretBytes& value) override { opened()->save(name, value); }
    void remove(std::string_view name) override { opened()->remove(name); }

private:
    std::shared_ptr<SecretStore> opened() {
        std::lock_guard lock(mutex_);
        if (opened_) return opened_;
        std::shared_ptr<SecretServiceConnection> connection;
        try {
            connection = keyring_->reach();
        } catch (const PlatformError& e) {
            throw PlatformError{PlatformError::Failed{
                "secret store: the desktop's keyring is needed, since this computer's secrets are kept there, and "
                "it cannot be used now (" +
                reasonOf(e) + "); it is tried again at the next use"}};
        }
        if (log_) log_("secret store: the keyring answers now: " + service_ + " is kept there");
        opened_ = openInKeyring(connection, service_, files_, log_);
        return opened_;
    }

    const std::shared_ptr<SecretStoreSwitch::Keyring> keyring_;
    const std::string service_;
    const std::shared_ptr<SecretFileStore> files_;
    const Log log_;
    std::mutex mutex_;
    std::shared_ptr<SecretStore> opened_;
};

}  // namespace

SecretStoreSwitch::SecretStoreSwitch(Options options)
    : options_(std::move(options)), keyring_(std::make_shared<Keyring>()) {
    keyring_->patience = options_.patience;
    try {
        keyring_->reach();
        choice_ = "secret store: the desktop's keyring (Secret Service)";
    } catch (const PlatformError& e) {
        choice_ = "secret store: files under " + options_.fileRoot.string() +
                  ", since the keyring cannot be used: " + reasonOf(e);
    }
    log(choice_);
}

bool SecretStoreSwitch::usesSecretService() const { return keyring_->current() != nullptr; }

std::shared_ptr<SecretStore> SecretStoreSwitch::store(const std::string& service) {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(service); it != stores_.end()) return it->second;
    auto files = std::make_shared<SecretFileStore>(options_.fileRoot, service);
    std::shared_ptr<SecretStore> made;
    if (auto connection = keyring_->current()) {
        made = openInKeyring(connection, service, files, options_.log);
    } else if (hasKeyringMarker(*files)) {
        log("secret store: " + service + " needs the desktop's keyring, where its secrets are kept; nothing of it "
            "is kept in files, and the keyring is tried again at each use");
        made = std::make_shared<KeyringNeeded>(keyring_, service, files, options_.log);
    } else {
        made = files;
    }
    stores_.emplace(service, made);
    return made;
}

void SecretStoreSwitch::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

}  // namespace OrbenvaileEngine::platform
