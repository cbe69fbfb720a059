#include "KTWelkorCrashes/Storage.hpp"

#include <cstdlib>

#include "KTWelkorCrashes/Common.hpp"
#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"

namespace KTWelkorCrashes {

using KTWelkorLite::SealedFile;
using KTWelkorLite::SealedFileError;

SecretStoreFactory standardSecretStores() {
    // The program's choice (the keyring or the secret files); none without a data folder.
    return [](const std::string& service) { return OrbenvaileEngine::platform::standardSecretStore(service); };
}

FileWelkorStateStorage::FileWelkorStateStorage(Options options)
    : options_(std::move(options)),
      current_(options_.url, options_.key, options_.maxPlaintext, options_.maxFileBytes),
      legacy_(options_.legacyURL, options_.key, options_.maxPlaintext, options_.maxFileBytes) {}

std::optional<std::string> FileWelkorStateStorage::open(const SealedFile& file) {
    try {
        return file.load();
    } catch (const SealedFileError& e) {
        if (e.kind() == SealedFileError::Kind::io) throw;
        std::rethrow_exception(options_.unavailable());
    }
}

std::optional<std::string> FileWelkorStateStorage::load() {
    if (auto plain = open(current_)) return plain;
    std::optional<std::string> legacy;
    try {
        legacy = legacy_.load();
        if (!legacy) return std::nullopt;
    } catch (const SealedFileError& e) {
        if (e.kind() == SealedFileError::Kind::io) throw;
        // A legacy file that does not open gives way to the replacement state.
        const auto replacement = options_.replacementForDamagedLegacy();
        save(replacement);
        return replacement;
    }
    try {
        options_.checkDecodes(*legacy);
    } catch (...) {
        std::rethrow_exception(options_.unavailable());
    }
    save(*legacy);
    return legacy;
}

void FileWelkorStateStorage::save(const std::string& plaintext) {
    if (plaintext.size() > options_.maxPlaintext) std::rethrow_exception(options_.unavailable());
    current_.save(plaintext);
}

StatePaths statePaths(const std::filesystem::path& dataHome, const std::string& scopeDigest, const std::string& serviceDigest,
                      std::string_view fileName) {
    const auto scope = dataHome / "WelkorLite" / scopeDigest;
    return {scope / "services" / serviceDigest / fileName, scope / fileName};
}

std::vector<std::uint8_t> loadSecret(OrbenvaileEngine::platform::SecretStore& store, std::string_view account,
                                     const UnavailableError& unavailable) {
    try {
        return SealedFile::keyFromStore(store, account);
    } catch (...) {
        std::rethrow_exception(unavailable());
    }
}

SecretStoreRightsMarker::SecretStoreRightsMarker(std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store,
                                                 std::string account, UnavailableError unavailable)
    : store_(std::move(store)), account_(std::move(account)), unavailable_(std::move(unavailable)) {}

std::optional<WelkorRightsIntent> SecretStoreRightsMarker::read() {
    std::optional<OrbenvaileEngine::platform::SecretBytes> bytes;
    try {
        bytes = store_->load(account_);
    } catch (...) {
        std::rethrow_exception(unavailable_());
    }
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    if (text == "withdrawal") return WelkorRightsIntent::withdrawal;
    if (text == "deletion") return WelkorRightsIntent::deletion;
    std::rethrow_exception(unavailable_());
}

void SecretStoreRightsMarker::write(std::optional<WelkorRightsIntent> intent) {
    try {
        if (!intent) {
            store_->remove(account_);
            return;
        }
        const std::string text = *intent == WelkorRightsIntent::withdrawal ? "withdrawal" : "deletion";
        store_->save(account_, OrbenvaileEngine::platform::SecretBytes(text.begin(), text.end()));
    } catch (...) {
        std::rethrow_exception(unavailable_());
    }
}

SealedState openSealedState(const SealedStateRecipe& recipe, const SecretStoreFactory& stores,
                            const std::optional<std::filesystem::path>& dataHome) {
    const std::string scope = welkorHexString(recipe.endpoint + "|" + recipe.bundleIdentifier);
    SealedState out;
    out.secrets = stores ? stores(recipe.keychainService + "." + scope) : nullptr;
    if (!out.secrets) std::rethrow_exception(recipe.unavailable());
    auto key = loadSecret(*out.secrets, recipe.keyAccount, recipe.unavailable);
    if (!dataHome) std::rethrow_exception(recipe.unavailable());
    const auto paths = statePaths(*dataHome, scope, welkorHexString(recipe.keychainService), recipe.fileName);
    FileWelkorStateStorage::Options options;
    options.url = paths.url;
    options.legacyURL = paths.legacyURL;
    options.key = std::move(key);
    options.maxPlaintext = recipe.maxPlaintext;
    options.maxFileBytes = recipe.maxFileBytes;
    options.checkDecodes = recipe.checkDecodes;
    options.replacementForDamagedLegacy = recipe.replacementForDamagedLegacy;
    options.unavailable = recipe.unavailable;
    out.storage = std::make_unique<FileWelkorStateStorage>(std::move(options));
    out.marker = std::make_unique<SecretStoreRightsMarker>(out.secrets, recipe.markerAccount, recipe.unavailable);
    return out;
}

}  // namespace KTWelkorCrashes
