// Outside bytes from a host on the viewer machine's control connection, then its timers. The
// input's first eight bytes seed its randomness, so a crash replays bit for bit.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "machine_drivers.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::session;
namespace drivers = orbenvaile::session::fuzzing;

Bytes written(const std::vector<ViewerOutput>& outputs) {
    Bytes out;
    for (const auto& o : outputs)
        if (const auto* w = std::get_if<viewer_out::WriteControl>(&o))
            out.insert(out.end(), w->bytes.begin(), w->bytes.end());
    return out;
}

Bytes written(const std::vector<HostOutput>& outputs) {
    Bytes out;
    for (const auto& o : outputs)
        if (const auto* w = std::get_if<host_out::WriteControl>(&o))
            out.insert(out.end(), w->bytes.begin(), w->bytes.end());
    return out;
}

// What a host that holds the pinned key writes to the viewer of this seed: its signed challenge,
// then, once the viewer proved the guest code and the person allowed it, the welcome.
Bytes host_answers(std::uint64_t seed) {
    Bytes input;
    be::append<std::uint64_t>(input, seed);
    const Bytes hello = written(drivers::run_viewer_machine(input));
    std::mt19937_64 rng(seed + 1);
    HostMachine host({}, drivers::signing_signer(), drivers::seeded_source(rng));
    host.set_guest_code("code");
    host.set_can_prompt(true);
    host.accept_connection(1, "192.168.1.2", {}, 0);
    host.on_control_message(1, hello, 1000);
    const Bytes challenge = written(host.take_outputs());

    Bytes with_challenge = input;
    with_challenge.insert(with_challenge.end(), challenge.begin(), challenge.end());
    const Bytes said = written(drivers::run_viewer_machine(with_challenge));
    if (said.size() > hello.size()) host.on_control_message(1, ByteView(said).subspan(hello.size()), 2000);
    host.finish_approval(1, ApprovalOutcome::Allowed, true, 3000);
    const Bytes welcome = written(host.take_outputs());
    with_challenge.insert(with_challenge.end(), welcome.begin(), welcome.end());
    return with_challenge;
}

std::vector<Bytes> seeds() {
    return {host_answers(1), host_answers(2)};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    (void)orbenvaile::session::fuzzing::run_viewer_machine(orbenvaile::ByteView(data, size));
    return 0;
}
