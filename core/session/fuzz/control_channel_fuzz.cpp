// Any bytes read from a control connection, plain and sealed: frames come out or the read fails.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/session/control_channel.hpp"
#include "orbenvaile/wire/control_message.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace {

using namespace orbenvaile;

// The first byte picks the channel: bit 0 keyed (with zero keys), bit 1 behind the relay's verdict.
Bytes framed(std::uint8_t mode, std::initializer_list<wire::ControlMessage> messages) {
    session::ControlChannel writer;
    if (mode & 1) writer.install_keys(crypto::Secret<32>{}, crypto::Secret<32>{});
    for (const auto& m : messages) writer.send_json(wire::json::to_text(*wire::json::to_value(m)));
    Bytes out{mode};
    if (mode & 2) out.push_back(1);  // the relay joined the connection
    const Bytes bytes = writer.take_write_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<Bytes> seeds() {
    const wire::ControlMessage ping = wire::Ping{5};
    const wire::ControlMessage resize = wire::ViewSize{1280, 800};
    return {framed(0, {ping}), framed(1, {ping, resize}), framed(2, {resize}), framed(3, {ping})};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
