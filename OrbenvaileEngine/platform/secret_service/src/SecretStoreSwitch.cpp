#include "OrbenvaileEngine/platform/SecretStoreSwitch.hpp"

#include <set>

namespace OrbenvaileEngine::platform {

namespace {

std::string reasonOf(const PlatformError& error) {
    if (const auto* failed = std::get_if<PlatformError::Failed>(&error.value)) return failed->reason;
    return error.description();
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
            into.save(name, *value);
            if (into.load(name) != value)
                throw PlatformError{PlatformError::Failed{"the keyring gave back another value"}};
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

SecretStoreSwitch::SecretStoreSwitch(Options options) : options_(std::move(options)) {
    try {
        auto connection = SecretServiceConnection::connect(options_.patience);
        connection->ensureUnlocked();
        connection_ = std::move(connection);
        choice_ = "secret store: the desktop's keyring (Secret Service)";
    } catch (const PlatformError& e) {
        choice_ = "secret store: files under " + options_.fileRoot.string() +
                  ", since the keyring cannot be used: " + reasonOf(e);
    }
    log(choice_);
}

std::shared_ptr<SecretStore> SecretStoreSwitch::store(const std::string& service) {
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(service); it != stores_.end()) return it->second;
    auto files = std::make_shared<SecretFileStore>(options_.fileRoot, service);
    std::shared_ptr<SecretStore> made;
    if (!connection_) {
        made = files;
    } else {
        auto keyring = std::make_shared<SecretServiceStore>(connection_, service);
        const auto move = moveSecretFiles(*files, *keyring, [this](const std::string& line) { log(line); });
        if (!move.moved.empty())
            log("secret store: " + std::to_string(move.moved.size()) + " item(s) of " + service +
                " moved from the secret files into the keyring");
        if (move.leftBehind.empty()) {
            made = keyring;
        } else {
            made = keyringWithLeftovers(keyring, files, move.leftBehind);
        }
    }
    stores_.emplace(service, made);
    return made;
}

void SecretStoreSwitch::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

}  // namespace OrbenvaileEngine::platform
