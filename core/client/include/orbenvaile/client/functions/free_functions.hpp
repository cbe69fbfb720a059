// The core's small rules that the application must apply exactly as the core does: device and
// call ids, guest codes, app links, the heartbeat datagram, the curtain and own-devices password
// records and this device's software connection identity. All synchronous and stateless; what
// persists lives in the secret store the caller passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orbenvaile/client/functions/software_signer.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/session/password_record.hpp"

namespace orbenvaile::client::functions {

inline constexpr std::string_view kCoreVersion = "0.1.0";
inline constexpr std::int64_t kRecentSignInMs = 240000;
inline constexpr std::string_view kCurtainPasswordName = "password.curtain";
inline constexpr std::string_view kOwnDevicesPasswordName = "password.access";
inline constexpr std::string_view kConnectionKeyName = "connection-key";
inline constexpr std::string_view kGuestCodeAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::string_view kRandomUnavailable = "the system random generator is available";
inline constexpr std::string_view kNotAKey = "the saved connection key is not a key";

// Fills the span from a random source (at most 256 bytes a request); false when it fails.
using RandomFill = std::function<bool(std::span<std::uint8_t>)>;
bool system_random(std::span<std::uint8_t> out);

// Raised where the random source is taken as always available; the boundary reports it as an
// unexpected error with this text.
class RandomUnavailable : public std::runtime_error {
public:
    RandomUnavailable() : std::runtime_error(std::string(kRandomUnavailable)) {}
};

std::string core_version();
std::int64_t recent_sign_in_ms();

// The newest frame id of a heartbeat datagram (at least 8 bytes, kind byte 2); otherwise Malformed.
Result<std::uint32_t, model::EngineError> decode_heartbeat(ByteView datagram);
// Encodes a heartbeat with the wire code and decodes it again.
std::uint32_t heartbeat_round_trip(std::uint32_t highest_frame_id);

// Lower-case hex SHA-256 of the bytes exactly as given (a device's 65-byte public key).
std::string device_id(ByteView public_key);
// 16 random bytes as 32 lower-case hex digits. Throws RandomUnavailable rather than
// handing out a predictable id.
std::string new_call_id(const RandomFill& random = system_random);
// "xxxx-xxxx" from the guest code alphabet, without modulo bias. Throws RandomUnavailable.
std::string new_guest_code(const RandomFill& random = system_random);

model::GuestCodeParts parse_guest_code(std::string_view text);
std::optional<model::LinkTarget> parse_link(std::string_view url);

// --- Password records --------------------------------------------------------------------

// Whether a stored value is a usable password record (absent or unreadable: false).
bool password_record_is_set(const std::optional<Bytes>& stored);
// Whether the typed password matches the stored record; every failure reads as a mismatch.
bool password_record_matches(const std::optional<Bytes>& stored, std::string_view password);
// The compact JSON record of a non-empty password, with a salt drawn from `random`. Fails with
// the reason of the step that failed.
Result<Bytes, std::string> new_password_record(std::string_view password, const RandomFill& random);

// `Store` is a secret store: `load(name)` gives Result<optional<Bytes>, PlatformError>, `save`
// and `remove` give Status<PlatformError>.
namespace detail {
inline const std::string& platform_reason(const model::PlatformError& e) {
    return std::get<model::PlatformError::Failed>(e.value).reason;
}
inline model::EngineError store_failure(const std::string& reason) {
    return model::EngineError{model::EngineError::Platform{"secret store: " + reason}};
}
template <class Store>
Result<bool, model::EngineError> password_is_set(Store& store, std::string_view name) {
    auto stored = store.load(name);
    if (!stored) return Err(store_failure(platform_reason(stored.error())));
    return password_record_is_set(*stored);
}
template <class Store>
Status<model::EngineError> set_password(Store& store, std::string_view name, std::string_view password,
                                        const RandomFill& random) {
    if (password.empty()) {
        auto removed = store.remove(name);
        if (!removed) return Err(store_failure(platform_reason(removed.error())));
        return Ok{};
    }
    auto record = new_password_record(password, random);
    if (!record) return Err(store_failure(record.error()));
    auto saved = store.save(name, *record);
    if (!saved) return Err(store_failure(platform_reason(saved.error())));
    return Ok{};
}
}  // namespace detail

template <class Store>
Result<bool, model::EngineError> curtain_password_is_set(Store& store) {
    return detail::password_is_set(store, kCurtainPasswordName);
}
template <class Store>
Result<bool, model::EngineError> own_devices_password_is_set(Store& store) {
    return detail::password_is_set(store, kOwnDevicesPasswordName);
}
// An empty password removes the record; a failure leaves any record there as it was.
template <class Store>
Status<model::EngineError> set_curtain_password(Store& store, std::string_view password,
                                                const RandomFill& random = system_random) {
    return detail::set_password(store, kCurtainPasswordName, password, random);
}
template <class Store>
Status<model::EngineError> set_own_devices_password(Store& store, std::string_view password,
                                                    const RandomFill& random = system_random) {
    return detail::set_password(store, kOwnDevicesPasswordName, password, random);
}
template <class Store>
bool curtain_password_matches(Store& store, std::string_view password) {
    auto stored = store.load(kCurtainPasswordName);
    return stored && password_record_matches(*stored, password);
}

// --- Software keys -----------------------------------------------------------------------

// A new random P-256 scalar (drawn again until it is a key). Throws RandomUnavailable.
crypto::Secret<32> new_p256_scalar(const RandomFill& random = system_random);

// A signer for a new random key, kept in memory only. Throws RandomUnavailable.
std::shared_ptr<SoftwareSigner> software_signer(const RandomFill& random = system_random);

// A signer for the given scalar; nothing when the bytes are not a key.
inline std::shared_ptr<SoftwareSigner> software_signer_from_scalar(ByteView scalar) {
    return SoftwareSigner::from_scalar(scalar);
}

// This device's software connection identity in `store`: the saved key, or a new one saved
// first. A saved value that is not a key is never replaced (that would change this device's
// identity for everyone who trusts it). Throws RandomUnavailable.
template <class Store>
Result<std::shared_ptr<SoftwareSigner>, model::PlatformError> connection_identity(
    Store& store, const RandomFill& random = system_random) {
    const auto adopt = [](ByteView value) -> Result<std::shared_ptr<SoftwareSigner>, model::PlatformError> {
        auto signer = SoftwareSigner::from_scalar(value);
        if (!signer) return Err(model::PlatformError{model::PlatformError::Failed{std::string(kNotAKey)}});
        return signer;
    };
    auto stored = store.load(kConnectionKeyName);
    if (!stored) return Err(std::move(stored.error()));
    if (*stored) {
        crypto::SecretBytes value(**stored);
        crypto::wipe((*stored)->data(), (*stored)->size());
        return adopt(value.view());
    }
    const crypto::Secret<32> scalar = new_p256_scalar(random);
    auto saved = store.save(kConnectionKeyName, scalar.view());
    if (saved) return SoftwareSigner::from_scalar(scalar.view());
    // Another process may have saved its key meanwhile: adopt it rather than fail.
    auto again = store.load(kConnectionKeyName);
    if (!again || !*again) return Err(std::move(saved.error()));
    crypto::SecretBytes value(**again);
    crypto::wipe((*again)->data(), (*again)->size());
    return adopt(value.view());
}

}  // namespace orbenvaile::client::functions
