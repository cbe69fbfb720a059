// Bytes from the network at either end of a relay: registrations, answers, notices and tickets.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/session/relay.hpp"

using namespace orbenvaile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70'000) return 0;
    static const crypto::Secret<32> key([] {
        std::array<std::uint8_t, 32> k{};
        k.fill(0x42);
        return k;
    }());
    static const crypto::Hash32 hash{};
    const ByteView in(data, size);
    (void)session::open_registration(key, in);
    (void)session::open_registration_answer(key, hash, in);
    (void)session::notice_is_authentic(key, in);
    (void)session::open_relay_ticket(key, 1, in, 0);
    return 0;
}
