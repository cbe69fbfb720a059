// Any bytes read from a control connection, plain and sealed: frames come out or the read fails.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/session/control_channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    if (size > 65536 || size == 0) return 0;
    session::ControlChannel channel;
    if (data[0] & 1) channel.install_keys(crypto::Secret<32>{}, crypto::Secret<32>{});
    if (data[0] & 2) channel.expect_relay_verdict();
    channel.receive(ByteView(data + 1, size - 1));
    for (int i = 0; i < 1024; ++i) {
        const auto r = channel.read_frame();
        using Kind = session::ControlChannel::ReadResult::Kind;
        if (r.kind == Kind::NeedMore || r.kind == Kind::Failed) break;
    }
    return 0;
}
