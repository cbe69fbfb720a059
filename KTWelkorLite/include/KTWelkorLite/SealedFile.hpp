// A file sealed with AES-256-GCM: a 12-byte random nonce, the ciphertext, the 16-byte tag. Written
// whole through a temporary file and a rename, mode 0600, in a 0700 folder. The key lives in the
// same user's secret store, so sealing guards a copy of the file, not the user's own account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace KTWelkorLite {

class SealedFileError : public std::runtime_error {
public:
    enum class Kind { tooLarge, unreadable, notSealed, io, key };
    SealedFileError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class SealedFile {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kNonceBytes = 12;
    static constexpr std::size_t kTagBytes = 16;

    // `maxPlaintext` bounds a save; `maxFileBytes` bounds a file read back.
    SealedFile(std::filesystem::path file, std::vector<std::uint8_t> key, std::size_t maxPlaintext, std::size_t maxFileBytes);

    // The 32-byte key kept under `name`, made from the system's random source when absent. A
    // kept value of another length is a failure and is left as it is.
    static std::vector<std::uint8_t> keyFromStore(OrbenvaileEngine::platform::SecretStore& store, std::string_view name);

    // The plaintext, or none when there is no file. A file under 28 bytes, over the cap, or that
    // does not open with the key throws SealedFileError; the file stays as it is.
    std::optional<std::string> load() const;
    // Seals `plaintext` under a fresh nonce and replaces the file. Throws SealedFileError.
    void save(std::string_view plaintext) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::vector<std::uint8_t> key_;
    std::size_t maxPlaintext_;
    std::size_t maxFileBytes_;
};

}  // namespace KTWelkorLite
