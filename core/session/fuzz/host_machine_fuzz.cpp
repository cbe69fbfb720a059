// Outside bytes on a fresh control connection of the host machine, then its timer step.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/session/host_machine.hpp"

using namespace orbenvaile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    static const auto key = crypto::P256PrivateKey::generate();
    session::HostSigner signer{key.public_key(), [](ByteView m) -> Result<std::array<std::uint8_t, 64>, std::string> {
                                   return key.sign(m);
                               }};
    session::HostMachine host({}, signer);
    host.set_guest_code("code");
    host.set_can_prompt(true);
    host.accept_connection(1, "192.168.1.2", {}, 0);
    const std::size_t half = size / 2;
    host.on_control_message(1, ByteView(data, half), 1000);
    host.on_control_message(1, ByteView(data + half, size - half), 2000);
    host.on_timer(20'000'000);
    (void)host.take_outputs();
    return 0;
}
