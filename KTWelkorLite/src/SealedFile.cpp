#include "KTWelkorLite/SealedFile.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

namespace KTWelkorLite {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

SealedFile::SealedFile(std::filesystem::path file, std::vector<std::uint8_t> key, std::size_t maxPlaintext,
                       std::size_t maxFileBytes)
    : file_(std::move(file)), key_(std::move(key)), maxPlaintext_(maxPlaintext), maxFileBytes_(maxFileBytes) {
    if (key_.size() != kKeyBytes) throw SealedFileError(SealedFileError::Kind::key, "sealed file: the key is not 32 bytes");
}

std::vector<std::uint8_t> SealedFile::keyFromStore(OrbenvaileEngine::platform::SecretStore& store, std::string_view name) {
    try {
        if (auto kept = store.load(name)) {
            if (kept->size() != kKeyBytes) throw SealedFileError(SealedFileError::Kind::key, "sealed file: the kept key is damaged");
            return *kept;
        }
        std::vector<std::uint8_t> key(kKeyBytes);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
            throw SealedFileError(SealedFileError::Kind::key, "sealed file: no random source");
        store.save(name, key);
        return key;
    } catch (const OrbenvaileEngine::PlatformError& error) {
        throw SealedFileError(SealedFileError::Kind::key,
                              "sealed file: " + std::get<OrbenvaileEngine::PlatformError::Failed>(error.value).reason);
    }
}

std::optional<std::string> SealedFile::load() const {
    int error = 0;
    auto bytes = OrbenvaileEngine::platform::readWholeFile(file_, error);
    if (!bytes) {
        if (error == ENOENT) return std::nullopt;
        throw SealedFileError(SealedFileError::Kind::io, std::string("sealed file: ") + std::strerror(error));
    }
    if (bytes->size() > maxFileBytes_) throw SealedFileError(SealedFileError::Kind::tooLarge, "sealed file: too large");
    if (bytes->size() < kNonceBytes + kTagBytes) throw SealedFileError(SealedFileError::Kind::notSealed, "sealed file: too short");

    const auto* in = reinterpret_cast<const unsigned char*>(bytes->data());
    const int cipherLength = static_cast<int>(bytes->size() - kNonceBytes - kTagBytes);
    std::string plain(static_cast<std::size_t>(cipherLength), '\0');
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), in) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, in + kNonceBytes, cipherLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            const_cast<unsigned char*>(in + kNonceBytes + cipherLength)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
    if (!ok) throw SealedFileError(SealedFileError::Kind::notSealed, "sealed file: does not open with the key");
    plain.resize(static_cast<std::size_t>(n + tail));
    return plain;
}

void SealedFile::save(std::string_view plaintext) const {
    if (plaintext.size() > maxPlaintext_) throw SealedFileError(SealedFileError::Kind::tooLarge, "sealed file: too large");
    std::string out(kNonceBytes + plaintext.size() + kTagBytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(o, static_cast<int>(kNonceBytes)) != 1) throw SealedFileError(SealedFileError::Kind::key, "sealed file: no random source");
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), o) == 1 &&
        EVP_EncryptUpdate(ctx.get(), o + kNonceBytes, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), o + kNonceBytes + n, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            o + kNonceBytes + plaintext.size()) == 1;
    if (!ok) throw SealedFileError(SealedFileError::Kind::io, "sealed file: cannot seal");
    if (!OrbenvaileEngine::platform::makePrivateFolders(file_.parent_path()))
        throw SealedFileError(SealedFileError::Kind::io, std::string("sealed file: cannot make the folder: ") + std::strerror(errno));
    if (!OrbenvaileEngine::platform::replaceFileAtomically(file_, out))
        throw SealedFileError(SealedFileError::Kind::io, std::string("sealed file: cannot write: ") + std::strerror(errno));
    ::chmod(file_.c_str(), 0600);
}

}  // namespace KTWelkorLite
