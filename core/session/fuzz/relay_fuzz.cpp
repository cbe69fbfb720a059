// Bytes from the network at either end of a relay: registrations, answers, notices and tickets.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/session/relay.hpp"

using namespace orbenvaile;

namespace {

const crypto::Secret<32>& key() {
    static const crypto::Secret<32> k([] {
        std::array<std::uint8_t, 32> a{};
        a.fill(0x42);
        return a;
    }());
    return k;
}

// One of each, made for the key every input is opened with.
std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    static const auto host = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("relay seed host")));
    session::RegistrationSigner signer;
    signer.public_key = host->public_key();
    signer.sign = [](ByteView text) -> Result<session::Signature64, std::string> { return host->sign(text); };
    session::RegistrationRandom random;
    random.ephemeral = crypto::Secret<32>(crypto::sha256(as_bytes("ephemeral")));
    const auto relay_public = crypto::x25519_public(key());
    if (const auto r =
            session::build_registration(relay_public, signer, std::string("uid-1"), 1'700'000'000'000, random))
        out.push_back(r->bytes);
    const auto answer = session::seal_registration_answer(key(), crypto::Hash32{}, key(), session::Nonce12{});
    out.emplace_back(answer.begin(), answer.end());
    Bytes notice(session::kNoticeMacOffset, 7);
    const auto mac = session::notice_mac(key(), notice);
    notice.insert(notice.end(), mac.begin(), mac.end());
    out.push_back(notice);
    const auto ticket = session::RelayTicket::issue(key(), 1, 0, key(), session::Nonce12{});
    out.emplace_back(ticket.ticket.begin(), ticket.ticket.end());
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70'000) return 0;
    static const crypto::Hash32 hash{};
    const ByteView in(data, size);
    (void)session::open_registration(key(), in);
    (void)session::open_registration_answer(key(), hash, in);
    (void)session::notice_is_authentic(key(), in);
    (void)session::open_relay_ticket(key(), 1, in, 0);
    return 0;
}
