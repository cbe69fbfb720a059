#include "orbenvaile/client/host_access/host_access.hpp"

#include <algorithm>

#include "orbenvaile/client/directory/names.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client::host_access {
namespace {

bool account_allowed(const AccessLists& lists, const model::DeviceRecord& record) {
    if (lists.uids.count(record.uid) || lists.team_uids.count(record.uid)) return true;
    return record.verified_email && lists.emails.count(*record.verified_email);
}

model::DeviceRecord record(std::string_view uid, ByteView key, std::optional<std::string> verified_email) {
    return model::DeviceRecord{std::string(uid), std::move(verified_email), Bytes(key.begin(), key.end())};
}

}  // namespace

bool in_vouched_sets(const AccessLists& lists, std::string_view uid) {
    const std::string u(uid);
    return lists.team_uids.count(u) || lists.uids.count(u);
}

Admission lookup_by_key(const AccessLists& lists, model::DeviceRecord r) {
    if (lists.revoked.count(session::sha256_hex(r.public_key))) return Admission::revoked();
    if (account_allowed(lists, r)) return Admission::admitted(std::move(r));
    return Admission::not_allowed();
}

Admission verdict_by_token(const AccessLists& lists, std::string_view uid, ByteView key,
                           const verifier::VerifiedToken& token, std::int64_t now_ms) {
    if (token.uid != uid || token.expires_at_ms <= now_ms) return Admission::not_allowed();
    std::optional<std::string> verified;
    if (token.email && token.email_verified) verified = trim_lower(*token.email);
    return lookup_by_key(lists, record(uid, key, std::move(verified)));
}

SignatureCheck verdict_by_signature(const AccessLists& lists, std::string_view uid, ByteView key, ByteView signature,
                                    ByteView message) {
    if (uid.empty() || count_chars(uid) > 128) return SignatureCheck::not_proven();
    // Any SEC1 encoding of the point: 65 bytes after 0x04, or 33 after 0x02, 0x03 or 0x05.
    const auto point = crypto::p256_uncompressed_key(key);
    if (!point) return SignatureCheck::not_proven();
    // 64 bytes of r then s, each non-zero and below the group order, over SHA-256 of the message.
    if (signature.size() != 64 || !crypto::p256_verify(*point, message, signature)) return SignatureCheck::not_proven();
    const std::string id = session::sha256_hex(key);
    if (lists.revoked.count(id)) return SignatureCheck::of(Admission::revoked());
    const auto device = lists.devices.find(id);
    if (device == lists.devices.end()) return SignatureCheck::unknown_device();
    if (device->second.uid != uid) return SignatureCheck::of(Admission::not_allowed());
    if (account_allowed(lists, device->second)) return SignatureCheck::of(Admission::admitted(device->second));
    return SignatureCheck::of(Admission::not_allowed());
}

Admission verdict_by_device_entry(const AccessLists& lists, std::string_view uid, ByteView key,
                                  const std::optional<DeviceEntry>& entry) {
    if (!entry || !std::equal(entry->key.begin(), entry->key.end(), key.begin(), key.end()) ||
        !in_vouched_sets(lists, uid))
        return Admission::not_vouched();
    // The entry's e-mail was written by the device's own account: it proves nothing, so only a
    // verified token's e-mail is ever a verified e-mail.
    return lookup_by_key(lists, record(uid, key, std::nullopt));
}

}  // namespace orbenvaile::client::host_access
