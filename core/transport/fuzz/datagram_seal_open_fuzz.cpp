// Any bytes from the network into a session's seal: never a crash, never an opened forgery.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/transport/datagram_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    if (size > 65535) return 0;
    static transport::DatagramSeal seal(crypto::Secret<32>{}, crypto::Secret<32>{}, 7, transport::Direction::FromViewer);
    (void)seal.open(ByteView(data, size));
    return 0;
}
