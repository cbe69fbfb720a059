// Where this program keeps its secrets, decided once at start: the desktop's keyring when a Secret
// Service answers and its default collection is (or becomes) unlocked; else the secret files. The
// choice and its reason are logged once.
//
// While the keyring is in use, the items a run without it left in the files of a service are
// moved into the keyring when that service's store is first asked for: each file is removed once
// the keyring gives its value back. An item that cannot be moved stays in its file, is logged,
// and is still read from there until it is saved or removed again. An item the keyring already
// holds with another value keeps the keyring's: the file is set aside, never moved over it.
//
// Once a service's store is in the keyring, a marker in its secret folder says so. A later start
// without the keyring then keeps nothing of that service in files (a new connection key there
// would replace this computer's identity at the next move): its store fails with the reason and
// tries the keyring again at each use.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/SecretServiceStore.hpp"

namespace OrbenvaileEngine::platform {

// What moving a service's files into another store did.
struct SecretFilesMove {
    std::vector<std::string> moved;
    std::vector<std::string> leftBehind;  // still in their files
    std::vector<std::string> setAside;    // `into` held another value: kept, the file renamed aside
};

// The file in a service's secret folder that says its items live in the keyring.
inline constexpr const char* keyringMarkerName = "moved-to-keyring";

// Moves every item of `files` into `into`: save, read back, then remove the file. An item `into`
// already holds with the same value only loses its file; with another value, `into` keeps its own
// and the file is renamed to "<file>.set-aside-<UTC time>", logged. A failure of one item leaves
// its file as it is and goes on with the next; each failure is logged without a secret.
SecretFilesMove moveSecretFiles(SecretFileStore& files, SecretStore& into,
                                const std::function<void(const std::string&)>& log);

// The keyring's store for a service whose items `leftBehind` are still in `files`: those are read
// from their files (they hold what a run without the keyring saved last) until they are saved,
// which puts them in the keyring and removes the file, or removed from both.
std::shared_ptr<SecretStore> keyringWithLeftovers(std::shared_ptr<SecretStore> keyring,
                                                  std::shared_ptr<SecretFileStore> files,
                                                  const std::vector<std::string>& leftBehind);

class SecretStoreSwitch {
public:
    struct Options {
        std::filesystem::path fileRoot;  // the secret files' "secrets" folder
        std::chrono::milliseconds patience = std::chrono::seconds(60);
        std::function<void(const std::string&)> log;
    };

    explicit SecretStoreSwitch(Options options);

    // True once the keyring answered, at start or at a later try.
    bool usesSecretService() const;
    // The line logged at start.
    const std::string& choice() const { return choice_; }

    // The store of `service`, the same one for every call; thread-safe.
    std::shared_ptr<SecretStore> store(const std::string& service);

    struct Keyring;

private:
    void log(const std::string& line) const;

    Options options_;
    std::shared_ptr<Keyring> keyring_;
    std::string choice_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SecretStore>> stores_;
};

}  // namespace OrbenvaileEngine::platform
