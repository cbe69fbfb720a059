// Where the crash and diagnostics modules keep what they know: one sealed state file (with its
// older location read once), the secrets in the user's secret store under a derived service, and
// the rights-intent item that keeps a started withdrawal or deletion alive outside the file.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KTWelkorLite/SealedFile.hpp"
#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace KTWelkorCrashes {

// The plaintext of the state document, sealed at rest.
class WelkorStateStorage {
public:
    virtual ~WelkorStateStorage() = default;
    // None when no file exists. Throws.
    virtual std::optional<std::string> load() = 0;
    // Throws.
    virtual void save(const std::string& plaintext) = 0;
};

// The module's own failure (the crash module's or the diagnostics module's persistenceUnavailable).
using UnavailableError = std::function<std::exception_ptr()>;

// A secret store for a service name.
using SecretStoreFactory = std::function<std::shared_ptr<OrbenvaileEngine::platform::SecretStore>(const std::string& service)>;
// The Linux store under $XDG_DATA_HOME/orbenvaile/secrets/<service>/.
SecretStoreFactory standardSecretStores();

// <base>/WelkorLite/<scope>/services/<service digest>/<name> and the legacy <base>/WelkorLite/<scope>/<name>.
class FileWelkorStateStorage final : public WelkorStateStorage {
public:
    struct Options {
        std::filesystem::path url;
        std::filesystem::path legacyURL;
        std::vector<std::uint8_t> key;
        std::size_t maxPlaintext = 0;
        std::size_t maxFileBytes = 0;
        // Throws when a legacy plaintext does not decode as a state.
        std::function<void(const std::string&)> checkDecodes;
        // The state written in place of a legacy file that does not open.
        std::function<std::string()> replacementForDamagedLegacy;
        UnavailableError unavailable;
    };
    explicit FileWelkorStateStorage(Options options);

    // A file that is damaged, sealed with another key or too large: the module's failure, the
    // file left as it is. Reading errors of the file system are thrown as they are.
    std::optional<std::string> load() override;
    // A plaintext over the cap: the module's failure, nothing written.
    void save(const std::string& plaintext) override;

    const std::filesystem::path& url() const { return options_.url; }
    const std::filesystem::path& legacyURL() const { return options_.legacyURL; }

private:
    std::optional<std::string> open(const KTWelkorLite::SealedFile& file);
    Options options_;
    KTWelkorLite::SealedFile current_;
    KTWelkorLite::SealedFile legacy_;
};

// The two paths of a module's sealed file under the data folder.
struct StatePaths {
    std::filesystem::path url;
    std::filesystem::path legacyURL;
};
StatePaths statePaths(const std::filesystem::path& dataHome, const std::string& scopeDigest, const std::string& serviceDigest,
                      std::string_view fileName);

// The 32 bytes kept under `account`, made from the system's random source when absent; a kept
// value of another length, or any store failure, is the module's failure and the item stays.
std::vector<std::uint8_t> loadSecret(OrbenvaileEngine::platform::SecretStore& store, std::string_view account,
                                     const UnavailableError& unavailable);

enum class WelkorRightsIntent { withdrawal, deletion };
class WelkorRightsMarker;

// How a module names and bounds what it keeps.
struct SealedStateRecipe {
    std::string endpoint;
    std::string bundleIdentifier;
    std::string keychainService;
    std::string keyAccount;
    std::string markerAccount;
    std::string fileName;
    std::size_t maxPlaintext = 0;
    std::size_t maxFileBytes = 0;
    std::function<void(const std::string&)> checkDecodes;
    std::function<std::string()> replacementForDamagedLegacy;
    UnavailableError unavailable;
};

struct SealedState {
    // The secret store of the derived service: keychainService "." scope digest.
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> secrets;
    std::unique_ptr<WelkorStateStorage> storage;
    std::unique_ptr<WelkorRightsMarker> marker;
};

// The scope digest and service, the file key (made when absent), the sealed file under the data
// folder and the rights marker, in that order; the first failure throws. Nothing is read yet.
SealedState openSealedState(const SealedStateRecipe& recipe, const SecretStoreFactory& stores,
                            const std::optional<std::filesystem::path>& dataHome);

class WelkorRightsMarker {
public:
    virtual ~WelkorRightsMarker() = default;
    virtual std::optional<WelkorRightsIntent> read() = 0;
    // None removes the item; nothing kept is no failure.
    virtual void write(std::optional<WelkorRightsIntent> intent) = 0;
};

// The marker as one item of the secret store: the text "withdrawal" or "deletion".
class SecretStoreRightsMarker final : public WelkorRightsMarker {
public:
    SecretStoreRightsMarker(std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store, std::string account,
                            UnavailableError unavailable);
    std::optional<WelkorRightsIntent> read() override;
    void write(std::optional<WelkorRightsIntent> intent) override;

private:
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store_;
    std::string account_;
    UnavailableError unavailable_;
};

}  // namespace KTWelkorCrashes
