// Both ends of one control connection, with keys this target holds: the writer frames (and, once
// keyed, seals) the payloads the input chooses, the bytes arrive in chunks of any size, now and
// then with a byte changed on the way. The reader hands out exactly the payloads written, in
// order, refuses a frame over its limit or an empty one, and never hands out a changed frame.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/session/control_channel.hpp"

namespace {

using namespace orbenvaile;
using session::ControlChannel;
using Kind = ControlChannel::ReadResult::Kind;

struct Written {
    std::string payload;
    std::size_t end;  // where its frame ends in the stream
};

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    fuzzing::ScriptWriter w;
    w.u8(1).raw(Bytes(32, 4)).u8(0).u8(2);  // keyed, no relay, the keyed limit
    w.u8(0).text(R"({"ping":{"_0":{"viewerTimeMs":1}}})", 4000);
    w.u8(0).text(R"({"ping":{"_0":{"viewerTimeMs":2}}})", 4000);
    w.u8(1).u16(10).u8(1).u16(200).u8(2).u16(3).u8(1).u16(1000);  // delivered in pieces, then a change
    out.push_back(w.take());
    w.u8(0).u8(1).u8(3).u8(0).text("{}", 4000).u8(0).text("", 4000).u8(1).u16(1000);  // plain, relay, empty
    out.push_back(w.take());
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    fuzzing::Script s(ByteView(data, size));
    ControlChannel writer, reader;
    const bool keyed = s.flag();
    if (keyed) {
        const auto key = crypto::Secret<32>(s.array<32>());
        writer.install_keys(key, key);
        reader.install_keys(key, key);
    }
    const bool relay = s.flag();
    if (relay) reader.expect_relay_verdict();
    static constexpr std::uint64_t kLimits[] = {16, 200, session::kLimitKeyed, session::kLimitKeyedAccount,
                                                session::kLimitAdmitted};
    const std::uint64_t limit = kLimits[s.pick(5)];
    reader.set_limit(limit);

    Bytes stream;  // everything written, the relay's verdict first
    if (relay) stream.push_back(1);
    Bytes sent = stream;
    std::deque<Written> written;    // frames not yet read
    std::size_t delivered = 0;      // bytes of the stream handed to the reader
    std::set<std::size_t> changes;  // where the stream now differs from it
    bool failed = false;
    for (int steps = 0; steps < 256 && !s.done() && !failed; ++steps) {
        switch (s.pick(3)) {
            case 0: {
                std::string payload = s.text(4000);
                writer.send_json(payload);
                const Bytes bytes = writer.take_write_bytes();
                stream.insert(stream.end(), bytes.begin(), bytes.end());
                sent.insert(sent.end(), bytes.begin(), bytes.end());
                written.push_back({std::move(payload), stream.size()});
                break;
            }
            case 1: {  // the next piece of the stream arrives
                const std::size_t n = std::min<std::size_t>(s.u16(), stream.size() - delivered);
                reader.receive(ByteView(stream).subspan(delivered, n));
                delivered += n;
                break;
            }
            default: {  // a byte not yet delivered is changed
                if (delivered == stream.size()) break;
                const std::size_t at = delivered + s.pick(stream.size() - delivered);
                stream[at] ^= static_cast<std::uint8_t>(1 + s.pick(255));
                if (stream[at] == sent[at])
                    changes.erase(at);  // changed back
                else
                    changes.insert(at);
                break;
            }
        }
        const std::size_t changed_at = changes.empty() ? SIZE_MAX : *changes.begin();
        for (;;) {
            const auto r = reader.read_frame();
            if (r.kind == Kind::NeedMore) break;
            // A change in a plain stream can make any frames of it; only a sealed one stays checkable.
            if (!keyed && changed_at < delivered) {
                failed = r.kind == Kind::Failed;
                if (failed) break;
                continue;
            }
            if (r.kind == Kind::RelayAccepted) {
                ORBENVAILE_FUZZ_CHECK(relay && changed_at != 0);
                continue;
            }
            if (r.kind == Kind::Failed) {
                // Only a change, a frame over the limit or an empty one fails a read.
                const bool over = !written.empty() && written.front().payload.size() + (keyed ? 16 : 0) > limit;
                const bool empty = !written.empty() && written.front().payload.empty();
                ORBENVAILE_FUZZ_CHECK(changed_at < delivered || over || empty);
                failed = true;  // its owner drops the connection now
                break;
            }
            // Every frame handed out is the next one written, whole and unchanged.
            ORBENVAILE_FUZZ_CHECK(!written.empty());
            const Written w = std::move(written.front());
            written.pop_front();
            ORBENVAILE_FUZZ_CHECK(r.payload == w.payload);
            ORBENVAILE_FUZZ_CHECK(!w.payload.empty() && w.payload.size() + (keyed ? 16 : 0) <= limit);
        }
    }
    return 0;
}
