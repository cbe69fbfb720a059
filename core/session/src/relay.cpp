#include "orbenvaile/session/relay.hpp"

#include <algorithm>

#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::session {

namespace {

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kHeaderSize = kMagicSize + 32 + 2;  // magic, E, u16 n
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kMaxSealedPart = 65'535;
constexpr std::string_view kUidPrefix = "uid:";
// own key hash, timestamp, public key, signature
constexpr std::size_t kFixedPlaintext = 32 + 8 + 65 + 64;

void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

Bytes registration_aad(ByteView tail32) {
    Bytes aad;
    aad.reserve(kRegistrationAadTag.size() + 32);
    append(aad, as_bytes(kRegistrationAadTag));
    append(aad, tail32);
    return aad;
}

crypto::Secret<32> registration_seal_key(const crypto::Secret<32>& shared, ByteView ephemeral_public,
                                         ByteView relay_key) {
    return crypto::Secret<32>(
        crypto::sha256({as_bytes(kRegistrationLabel), shared.view(), ephemeral_public, relay_key}));
}

crypto::Secret<32> ticket_key(const crypto::Secret<32>& notice_key) {
    return crypto::Secret<32>(crypto::sha256({as_bytes(kTicketLabel), notice_key.view()}));
}

Bytes ticket_aad(std::uint64_t session) {
    Bytes aad;
    aad.reserve(kTicketLabel.size() + 8);
    append(aad, as_bytes(kTicketLabel));
    be::append<std::uint64_t>(aad, session);
    return aad;
}

}  // namespace

RegistrationRandom RegistrationRandom::draw() {
    RegistrationRandom r;
    crypto::random_bytes(r.ephemeral.span());
    crypto::random_bytes(r.nonce);
    return r;
}

Bytes registration_signed_text(ByteView relay_key, const crypto::Hash32& ephemeral_public,
                               const crypto::Hash32& own_key_hash, std::uint64_t timestamp_ms) {
    Bytes text;
    text.reserve(kRegistrationLabel.size() + relay_key.size() + 32 + 32 + 8);
    append(text, as_bytes(kRegistrationLabel));
    append(text, relay_key);
    append(text, ephemeral_public);
    append(text, own_key_hash);
    be::append<std::uint64_t>(text, timestamp_ms);
    return text;
}

Result<RegistrationMessage, std::string> build_registration(ByteView relay_key, const RegistrationSigner& signer,
                                                            const std::optional<std::string>& account_uid,
                                                            std::uint64_t timestamp_ms,
                                                            const RegistrationRandom& random) {
    if (!account_uid) return Err{std::string("no account is signed in on this Mac")};
    const crypto::Hash32 ephemeral_public = crypto::x25519_public(random.ephemeral);
    // x25519 refuses a relay key that is not 32 bytes and a non-contributory result.
    std::optional<crypto::Secret<32>> shared = crypto::x25519(random.ephemeral, relay_key);
    if (!shared) return Err{std::string("invalid key exchange")};

    RegistrationMessage out;
    out.seal_key = registration_seal_key(*shared, ephemeral_public, relay_key);
    shared.reset();
    out.own_key_hash = crypto::sha256(signer.public_key);

    if (!signer.sign) return Err{std::string(peer_failure::kHostUnverified)};
    Result<Signature64, std::string> signature =
        signer.sign(registration_signed_text(relay_key, ephemeral_public, out.own_key_hash, timestamp_ms));
    if (!signature) {
        if (signature.error().empty()) return Err{std::string(peer_failure::kHostUnverified)};
        return Err{"signer: " + signature.error()};
    }

    crypto::SecretBytes plaintext(kFixedPlaintext + kUidPrefix.size() + account_uid->size());
    {
        std::uint8_t* p = plaintext.data();
        p = std::copy(out.own_key_hash.begin(), out.own_key_hash.end(), p);
        be::store<std::uint64_t>(p, timestamp_ms);
        p += 8;
        p = std::copy(signer.public_key.begin(), signer.public_key.end(), p);
        p = std::copy(signature->begin(), signature->end(), p);
        p = std::copy(kUidPrefix.begin(), kUidPrefix.end(), p);
        std::copy(account_uid->begin(), account_uid->end(), p);
    }
    if (kNonceSize + plaintext.size() + crypto::kAeadTag > kMaxSealedPart)
        return Err{std::string("invalid key exchange")};
    const Bytes sealed = crypto::aes256gcm_seal(out.seal_key.view(), random.nonce,
                                                registration_aad(ephemeral_public), plaintext.view());
    const std::size_t n = kNonceSize + sealed.size();
    if (n > kMaxSealedPart) return Err{std::string("invalid key exchange")};

    out.bytes.reserve(kHeaderSize + n);
    append(out.bytes, as_bytes(kRegistrationMagic));
    append(out.bytes, ephemeral_public);
    be::append<std::uint16_t>(out.bytes, static_cast<std::uint16_t>(n));
    append(out.bytes, random.nonce);
    append(out.bytes, sealed);
    return out;
}

Result<RegistrationMessage, std::string> build_registration(ByteView relay_key, const RegistrationSigner& signer,
                                                            const std::optional<std::string>& account_uid,
                                                            std::uint64_t timestamp_ms) {
    return build_registration(relay_key, signer, account_uid, timestamp_ms, RegistrationRandom::draw());
}

Result<OpenedRegistration, std::string> open_registration(const crypto::Secret<32>& relay_secret, ByteView message) {
    ByteReader r(message);
    ByteView magic, ephemeral_public, nonce;
    std::uint16_t n = 0;
    if (!r.take(kMagicSize, magic) || as_text(magic) != kRegistrationMagic) return Err{std::string("not a registration")};
    if (!r.take(32, ephemeral_public) || !r.u16(n)) return Err{std::string("the registration is cut")};
    if (n < kNonceSize + crypto::kAeadTag + kFixedPlaintext + kUidPrefix.size())
        return Err{std::string("the registration is too short")};
    if (r.remaining() != n) return Err{std::string("the registration's length is wrong")};
    r.take(kNonceSize, nonce);
    const ByteView sealed = r.rest();

    const crypto::Hash32 relay_public = crypto::x25519_public(relay_secret);
    std::optional<crypto::Secret<32>> shared = crypto::x25519(relay_secret, ephemeral_public);
    if (!shared) return Err{std::string("invalid key exchange")};
    OpenedRegistration out;
    out.seal_key = registration_seal_key(*shared, ephemeral_public, relay_public);
    shared.reset();

    std::optional<Bytes> opened =
        crypto::aes256gcm_open(out.seal_key.view(), nonce, registration_aad(ephemeral_public), sealed);
    if (!opened) return Err{std::string("the registration does not open")};
    const crypto::SecretBytes plaintext(*opened);
    crypto::wipe(opened->data(), opened->size());

    ByteReader p(plaintext.view());
    ByteView hash, public_key, signature, uid_prefix;
    p.take(32, hash);
    p.u64(out.timestamp_ms);
    p.take(65, public_key);
    p.take(64, signature);
    p.take(kUidPrefix.size(), uid_prefix);  // the length check above guarantees all four
    if (as_text(uid_prefix) != kUidPrefix) return Err{std::string("the registration names no account")};
    out.account_uid = std::string(as_text(p.rest()));
    std::copy(hash.begin(), hash.end(), out.own_key_hash.begin());
    std::copy(public_key.begin(), public_key.end(), out.public_key.begin());

    if (!crypto::equal_ct(crypto::sha256(public_key), hash))
        return Err{std::string("the registration's key hash is not its key's")};
    crypto::Hash32 e{};
    std::copy(ephemeral_public.begin(), ephemeral_public.end(), e.begin());
    const Bytes signed_text = registration_signed_text(relay_public, e, out.own_key_hash, out.timestamp_ms);
    if (!crypto::p256_verify(public_key, signed_text, signature))
        return Err{std::string("the registration's signature is not valid")};
    return out;
}

std::array<std::uint8_t, kRegistrationAnswerSize> seal_registration_answer(const crypto::Secret<32>& seal_key,
                                                                           const crypto::Hash32& own_key_hash,
                                                                           const crypto::Secret<32>& notice_key,
                                                                           const Nonce12& nonce) {
    std::array<std::uint8_t, kRegistrationAnswerSize> out{};
    out[0] = 1;
    std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
    const Bytes sealed =
        crypto::aes256gcm_seal(seal_key.view(), nonce, registration_aad(own_key_hash), notice_key.view());
    std::copy(sealed.begin(), sealed.end(), out.begin() + 1 + kNonceSize);
    return out;
}

std::optional<crypto::Secret<32>> open_registration_answer(const crypto::Secret<32>& seal_key,
                                                           const crypto::Hash32& own_key_hash, ByteView answer) {
    if (answer.size() != kRegistrationAnswerSize || answer[0] != 1) return std::nullopt;
    std::optional<Bytes> key = crypto::aes256gcm_open(seal_key.view(), answer.subspan(1, kNonceSize),
                                                      registration_aad(own_key_hash), answer.subspan(1 + kNonceSize));
    if (!key || key->size() != 32) return std::nullopt;
    crypto::Secret<32> out;
    std::copy(key->begin(), key->end(), out.data());
    crypto::wipe(key->data(), key->size());
    return out;
}

std::array<std::uint8_t, 16> notice_mac(const crypto::Secret<32>& notice_key, ByteView notice_head) {
    const crypto::Hash32 full = crypto::hmac_sha256(notice_key.view(), {as_bytes(kNoticeLabel), notice_head});
    std::array<std::uint8_t, 16> out{};
    std::copy_n(full.begin(), out.size(), out.begin());
    return out;
}

bool notice_is_authentic(const crypto::Secret<32>& notice_key, ByteView notice) {
    if (notice.size() != kNoticeSize) return false;
    const auto expected = notice_mac(notice_key, notice.first(kNoticeMacOffset));
    return crypto::equal_ct(expected, notice.subspan(kNoticeMacOffset));
}

crypto::Secret<32> relay_refresh_key(const crypto::Secret<32>& notice_key, std::uint64_t session) {
    std::array<std::uint8_t, 8> id{};
    be::store<std::uint64_t>(id.data(), session);
    return crypto::Secret<32>(crypto::hmac_sha256(notice_key.view(), {as_bytes(kRefreshLabel), id}));
}

RelayTicket RelayTicket::issue(const crypto::Secret<32>& notice_key, std::uint64_t session, std::uint64_t issued_ms) {
    crypto::Secret<32> bind_key;
    crypto::random_bytes(bind_key.span());
    return issue(notice_key, session, issued_ms, bind_key, crypto::random_array<12>());
}

RelayTicket RelayTicket::issue(const crypto::Secret<32>& notice_key, std::uint64_t session, std::uint64_t issued_ms,
                               const crypto::Secret<32>& bind_key, const Nonce12& nonce) {
    crypto::Secret<40> plaintext;
    be::store<std::uint64_t>(plaintext.data(), issued_ms + kLifetimeMs);
    std::copy_n(bind_key.data(), 32, plaintext.data() + 8);
    const crypto::Secret<32> key = ticket_key(notice_key);
    const Bytes sealed = crypto::aes256gcm_seal(key.view(), nonce, ticket_aad(session), plaintext.view());

    RelayTicket out;
    out.bind_key = bind_key;
    std::copy(nonce.begin(), nonce.end(), out.ticket.begin());
    std::copy(sealed.begin(), sealed.end(), out.ticket.begin() + kNonceSize);
    return out;
}

std::optional<OpenedTicket> open_relay_ticket(const crypto::Secret<32>& notice_key, std::uint64_t session,
                                              ByteView ticket, std::uint64_t now_ms) {
    if (ticket.size() != RelayTicket::kSize) return std::nullopt;
    const crypto::Secret<32> key = ticket_key(notice_key);
    std::optional<Bytes> plain =
        crypto::aes256gcm_open(key.view(), ticket.first(kNonceSize), ticket_aad(session), ticket.subspan(kNonceSize));
    if (!plain || plain->size() != 40) return std::nullopt;
    OpenedTicket out;
    out.expires_ms = be::u64(plain->data());
    std::copy_n(plain->data() + 8, 32, out.bind_key.data());
    crypto::wipe(plain->data(), plain->size());
    if (now_ms > out.expires_ms) return std::nullopt;
    return out;
}

}  // namespace orbenvaile::session
