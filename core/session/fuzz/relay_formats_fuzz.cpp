// The relay's formats with keys this target holds on both ends: it builds a registration, the
// relay's answer, a notice and a ticket from fields the input chooses, acting as host and relay.
// Each opens to exactly what was built, any one changed byte is refused, a ticket opens until its
// expiry and not a millisecond later, and what another key, session or signer made never opens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/session/relay.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::session;

const crypto::P256PrivateKey& host_key() {
    static const auto key = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("relay fuzz host")));
    return *key;
}

// A changed byte somewhere in `bytes`.
Bytes changed(ByteView bytes, fuzzing::Script& s) {
    Bytes out(bytes.begin(), bytes.end());
    out[s.pick(out.size())] ^= static_cast<std::uint8_t>(1 + s.pick(255));
    return out;
}

// The longest account uid whose registration still fits: nonce, fixed plaintext, "uid:", tag.
constexpr std::size_t kLongestUid = 65'535 - 12 - (32 + 8 + 65 + 64) - 4 - 16;

void registration(fuzzing::Script& s) {
    const auto relay_secret = crypto::Secret<32>(s.array<32>());
    const crypto::Hash32 relay_public = crypto::x25519_public(relay_secret);
    RegistrationRandom random;
    random.ephemeral = crypto::Secret<32>(s.array<32>());
    random.nonce = s.array<12>();
    const std::uint64_t timestamp = s.u64();
    std::optional<std::string> uid;
    if (s.pick(8) != 0) uid = s.flag() ? s.text(255) : std::string(s.u16() + std::size_t{65000}, 'u');
    // The signer may fail, with or without a reason, or name a key it does not sign with.
    const std::size_t signer_kind = s.pick(8);
    const std::string reason = s.text(16);
    RegistrationSigner signer;
    signer.public_key = host_key().public_key();
    if (signer_kind == 1) signer.public_key[64] ^= 1;
    signer.sign = [&](ByteView text) -> Result<Signature64, std::string> {
        if (signer_kind == 2) return Err{reason};
        return host_key().sign(text);
    };
    const bool own_relay_key = s.pick(8) != 0;
    const Bytes other_key = s.bytes(40);
    const ByteView relay_key = own_relay_key ? ByteView(relay_public) : ByteView(other_key);

    const auto built = build_registration(relay_key, signer, uid, timestamp, random);
    if (!built) {
        const std::string& e = built.error();
        if (!uid)
            ORBENVAILE_FUZZ_CHECK(e == "no account is signed in on this Mac");
        else if (signer_kind == 2 && e != "invalid key exchange")
            ORBENVAILE_FUZZ_CHECK(e ==
                                  (reason.empty() ? "the host identity could not be verified" : "signer: " + reason));
        else
            ORBENVAILE_FUZZ_CHECK(e == "invalid key exchange");
        // Only a key the exchange refuses, or a sealed part over 65 535 bytes, fails an honest build.
        if (uid && signer_kind != 2 && own_relay_key) ORBENVAILE_FUZZ_CHECK(uid->size() > kLongestUid);
        return;
    }
    ORBENVAILE_FUZZ_CHECK(uid && signer_kind != 2 && uid->size() <= kLongestUid);
    const Bytes& message = built->bytes;
    ORBENVAILE_FUZZ_CHECK(as_text(ByteView(message).first(4)) == kRegistrationMagic);
    ORBENVAILE_FUZZ_CHECK(message.size() == 4 + 32 + 2 + 12 + 32 + 8 + 65 + 64 + 4 + uid->size() + 16);

    const auto opened = open_registration(relay_secret, message);
    const bool honest = own_relay_key && signer_kind != 1;
    ORBENVAILE_FUZZ_CHECK(opened.ok() == honest);
    ORBENVAILE_FUZZ_CHECK(!open_registration(relay_secret, changed(message, s)));
    if (!opened) return;
    ORBENVAILE_FUZZ_CHECK(opened->own_key_hash == crypto::sha256(signer.public_key));
    ORBENVAILE_FUZZ_CHECK(opened->own_key_hash == built->own_key_hash);
    ORBENVAILE_FUZZ_CHECK(opened->timestamp_ms == timestamp);
    ORBENVAILE_FUZZ_CHECK(opened->public_key == signer.public_key);
    ORBENVAILE_FUZZ_CHECK(opened->account_uid == *uid);
    ORBENVAILE_FUZZ_CHECK(opened->seal_key == built->seal_key);

    // The relay's answer carries the notice key back to this host alone.
    const auto notice_key = crypto::Secret<32>(s.array<32>());
    const auto answer = seal_registration_answer(opened->seal_key, opened->own_key_hash, notice_key, s.array<12>());
    const auto back = open_registration_answer(built->seal_key, built->own_key_hash, answer);
    ORBENVAILE_FUZZ_CHECK(back && *back == notice_key);
    ORBENVAILE_FUZZ_CHECK(!open_registration_answer(built->seal_key, built->own_key_hash, changed(answer, s)));
    crypto::Hash32 other_hash = built->own_key_hash;
    other_hash[s.pick(32)] ^= 1;
    ORBENVAILE_FUZZ_CHECK(!open_registration_answer(built->seal_key, other_hash, answer));
}

void notice(fuzzing::Script& s) {
    const auto key = crypto::Secret<32>(s.array<32>());
    Bytes n = s.bytes(kNoticeMacOffset);
    n.resize(kNoticeMacOffset);
    const auto mac = notice_mac(key, n);
    n.insert(n.end(), mac.begin(), mac.end());
    ORBENVAILE_FUZZ_CHECK(notice_is_authentic(key, n));
    ORBENVAILE_FUZZ_CHECK(!notice_is_authentic(key, changed(n, s)));
    auto other = key;
    other.data()[s.pick(32)] ^= 1;
    ORBENVAILE_FUZZ_CHECK(!notice_is_authentic(other, n));
    ORBENVAILE_FUZZ_CHECK(!notice_is_authentic(key, ByteView(n).first(s.pick(n.size()))));
}

void ticket(fuzzing::Script& s) {
    const auto notice_key = crypto::Secret<32>(s.array<32>());
    const std::uint64_t session = s.u64();
    const std::uint64_t issued = s.u64() >> 1;  // wall-clock milliseconds, far from the end of the range
    const auto bind_key = crypto::Secret<32>(s.array<32>());
    const RelayTicket t = RelayTicket::issue(notice_key, session, issued, bind_key, s.array<12>());
    ORBENVAILE_FUZZ_CHECK(t.bind_key == bind_key);
    const std::uint64_t expiry = issued + RelayTicket::kLifetimeMs;

    // Around its expiry, or anywhere.
    const std::uint64_t now = s.flag() ? expiry - 2 + s.pick(5) : s.u64();
    const auto opened = open_relay_ticket(notice_key, session, t.ticket, now);
    ORBENVAILE_FUZZ_CHECK(opened.has_value() == (now <= expiry));
    if (opened) ORBENVAILE_FUZZ_CHECK(opened->expires_ms == expiry && opened->bind_key == bind_key);
    ORBENVAILE_FUZZ_CHECK(!open_relay_ticket(notice_key, session, changed(t.ticket, s), issued));
    ORBENVAILE_FUZZ_CHECK(!open_relay_ticket(notice_key, session ^ (1 + s.u64() % UINT64_MAX), t.ticket, issued));
    auto other = notice_key;
    other.data()[s.pick(32)] ^= 1;
    ORBENVAILE_FUZZ_CHECK(!open_relay_ticket(other, session, t.ticket, issued));

    // What the relay sees: a viewer's bind packet carries the ticket and is signed with its key.
    transport::RelayBindAuth auth{t.ticket, crypto::SecretBytes(bind_key.view())};
    const auto send_key = crypto::Secret<32>(s.array<32>());
    const auto receive_key = crypto::Secret<32>(s.array<32>());
    transport::DatagramSeal viewer(send_key, receive_key, session, transport::Direction::FromViewer, std::move(auth));
    const auto packet = viewer.path_packet(issued);
    ORBENVAILE_FUZZ_CHECK(packet && packet->size() == 18 + RelayTicket::kSize + 16);
    const auto carried =
        open_relay_ticket(notice_key, session, ByteView(*packet).subspan(18, RelayTicket::kSize), issued);
    ORBENVAILE_FUZZ_CHECK(carried && carried->bind_key == bind_key);
    ORBENVAILE_FUZZ_CHECK(transport::path_packet_valid(*packet, carried->bind_key.view()));
    ORBENVAILE_FUZZ_CHECK(!transport::path_packet_valid(changed(*packet, s), carried->bind_key.view()));
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    fuzzing::ScriptWriter w;
    w.u8(0).raw(Bytes(32, 7)).raw(Bytes(32, 9)).raw(Bytes(12, 1)).u64(1'700'000'000'000);
    w.u8(1).flag(true).text("account-uid", 255).u8(0).text("", 16).u8(1).bytes({}, 40);
    w.u16(100).u8(0);                                         // a changed byte
    w.raw(Bytes(32, 5)).raw(Bytes(12, 2)).u8(3).u8(9).u8(4);  // notice key, nonce, changes
    out.push_back(w.take());
    w.u8(1).raw(Bytes(32, 5)).bytes(Bytes(34, 0x42), 34).u8(3).u8(1).u8(2).u8(7);
    out.push_back(w.take());
    w.u8(2).raw(Bytes(32, 5)).u64(42).u64(3'400'000'000'000).raw(Bytes(32, 8)).raw(Bytes(12, 3));
    w.flag(true).u8(2);
    out.push_back(w.take());
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    fuzzing::Script s(ByteView(data, size));
    switch (s.pick(3)) {
        case 0:
            registration(s);
            break;
        case 1:
            notice(s);
            break;
        default:
            ticket(s);
            break;
    }
    return 0;
}
