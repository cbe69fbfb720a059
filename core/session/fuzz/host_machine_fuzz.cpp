// Outside bytes on a fresh control connection of the host machine, then its timer step. The
// input's first eight bytes seed its randomness, so a crash replays bit for bit.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "machine_drivers.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::session;
namespace drivers = orbenvaile::session::fuzzing;

// A guest's hello and its proof of the host's code, sealed with the keys the host's challenge
// gives under that seed, as an honest viewer writes them: the host then asks its person.
Bytes guest_seed(std::uint64_t seed) {
    Bytes input;
    be::append<std::uint64_t>(input, seed);
    wire::Hello hello;
    hello.version = kVersionV3;
    hello.nonce = Bytes(32, 0x11);
    hello.size = {1280, 800};
    hello.guest = wire::Guest{"Ann"};
    const auto share = EphemeralShare::from_secret(Protocol::V3, crypto::Secret<32>(crypto::sha256(as_bytes("share"))));
    hello.key_share = Bytes(share.public_share.begin(), share.public_share.end());
    ControlChannel viewer;
    const Bytes hello_frame = drivers::frames(viewer, {hello});

    // The host's challenge under this seed, read as the viewer reads it.
    const auto outputs = drivers::run_host_machine([&] {
        Bytes first = input;
        first.insert(first.end(), hello_frame.begin(), hello_frame.end());
        return first;
    }());
    ControlChannel reader;
    SessionSecrets secrets;
    for (const auto& o : outputs)
        if (const auto* w = std::get_if<host_out::WriteControl>(&o))
            for (const auto& m : drivers::messages_in(reader, w->bytes))
                if (const auto* ch = m.get<wire::Challenge>())
                    drivers::complete_exchange(Protocol::V3, hello, share, *ch, secrets, viewer);
    input.insert(input.end(), hello_frame.begin(), hello_frame.end());
    if (!secrets.has_keys()) return input;
    const auto proof = code_proof(secrets, as_bytes("code"), Side::Viewer);
    const Bytes auth = drivers::frames(viewer, {wire::Auth{Bytes(proof.begin(), proof.end()), std::nullopt}});
    input.insert(input.end(), auth.begin(), auth.end());
    return input;
}

std::vector<Bytes> seeds() {
    return {guest_seed(1), guest_seed(2)};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    (void)orbenvaile::session::fuzzing::run_host_machine(orbenvaile::ByteView(data, size));
    return 0;
}
