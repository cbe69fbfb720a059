// Any bytes from the network into a fresh session's seal: never a crash, never an opened forgery.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace {

using namespace orbenvaile;

constexpr std::uint64_t kSession = 7;

// What the host of that session sends: sealed datagrams, a path packet, the relay's bare
// acknowledgement of the viewer's direction.
std::vector<Bytes> seeds() {
    transport::DatagramSeal host(crypto::Secret<32>{}, crypto::Secret<32>{}, kSession, transport::Direction::FromHost,
                                 transport::ProbeAuth{crypto::SecretBytes(Bytes(32, 0))});
    std::vector<Bytes> out;
    out.push_back(host.seal({}));
    out.push_back(host.seal(wire::datagram::encode(wire::Datagram(wire::Datagram::Heartbeat{3}))));
    out.push_back(host.seal(Bytes(1166, 0x5A)));
    out.push_back(*host.path_packet(1'700'000'000'000));
    Bytes bare{static_cast<std::uint8_t>(transport::PacketClass::BareAck)};
    be::append<std::uint64_t>(bare, kSession);
    bare.push_back(static_cast<std::uint8_t>(transport::Direction::FromViewer));
    out.push_back(bare);
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65535) return 0;
    // A fresh seal for every input, so that no input's result depends on the ones before it.
    transport::DatagramSeal seal(crypto::Secret<32>{}, crypto::Secret<32>{}, kSession,
                                 transport::Direction::FromViewer);
    (void)seal.open(ByteView(data, size));
    return 0;
}
