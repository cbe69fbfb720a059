// Both seals of one fresh session, driven by a script: packets sealed either way (some far ahead,
// as after thousands of losses), delivered in any order and any number of times, with flipped
// bytes, from a foreign session, from the wrong side, raw, and path packets. Every open is checked
// against a model of the replay window: a packet opens exactly when its counter is new and not
// too old, then never again, with the plaintext that was sealed; nothing changed or foreign opens.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::transport;

// What the receiving side of one direction must accept.
struct WindowModel {
    std::uint64_t highest = 0;
    std::set<std::uint64_t> accepted;

    bool takes(std::uint64_t c) const {
        if (c == 0) return false;
        if (c > highest) return true;
        return highest - c < kReplayWindow && !accepted.count(c);
    }
    void take(std::uint64_t c) {
        accepted.insert(c);
        highest = std::max(highest, c);
        // Counters that fell out of the window can never open again; keep the set small.
        while (!accepted.empty() && highest - *accepted.begin() >= kReplayWindow) accepted.erase(accepted.begin());
    }
};

struct Sent {
    std::uint64_t counter;
    Bytes plaintext;
    Bytes packet;
};

// One direction: who seals, who opens, with the keys and header of the sealing side.
struct Way {
    DatagramSeal* sender;
    DatagramSeal* receiver;
    crypto::Secret<32> key;
    std::uint64_t session;
    Direction from;
    WindowModel model;
    std::vector<Sent> sent;
    std::uint64_t sealed = 0;  // the sender's own counter
    std::uint64_t probe = 0;   // the sender's path-packet counter
    crypto::SecretBytes path_key;
};

// A packet at any counter, made from the wire format with the sender's key, as a sender that had
// sealed up to that counter would have made it.
Bytes forge(const Way& w, std::uint64_t counter, ByteView plaintext) {
    Bytes p{static_cast<std::uint8_t>(PacketClass::Sealed)};
    be::append<std::uint64_t>(p, w.session);
    p.push_back(static_cast<std::uint8_t>(w.from));
    be::append<std::uint64_t>(p, counter);
    std::array<std::uint8_t, 12> nonce{};
    be::store<std::uint64_t>(nonce.data() + 4, counter);
    const Bytes sealed =
        crypto::chacha20poly1305_seal(w.key.view(), nonce, ByteView(p).first(kDatagramHeader), plaintext);
    p.insert(p.end(), sealed.begin(), sealed.end());
    return p;
}

void deliver(Way& w, const Sent& s) {
    const bool expected = w.model.takes(s.counter);
    const OpenResult r = w.receiver->open(s.packet);
    ORBENVAILE_FUZZ_CHECK((r.kind == OpenKind::Opened) == expected);
    if (r.kind != OpenKind::Opened) {
        ORBENVAILE_FUZZ_CHECK(r.kind == OpenKind::Rejected);
        return;
    }
    ORBENVAILE_FUZZ_CHECK(std::equal(r.plaintext.begin(), r.plaintext.end(), s.plaintext.begin(), s.plaintext.end()));
    w.model.take(s.counter);
    ORBENVAILE_FUZZ_CHECK(w.receiver->highest() == w.model.highest);
}

// Bytes that are no packet of this session must never open; only the relay's bare acknowledgement
// of the opener's own direction reads as one.
void refuse(DatagramSeal& opener, ByteView bytes) {
    const std::uint64_t before = opener.highest();
    const OpenResult r = opener.open(bytes);
    const auto& own = opener.send_header();
    const bool bare = bytes.size() == kDatagramHeader && bytes[0] == static_cast<std::uint8_t>(PacketClass::BareAck) &&
                      std::equal(bytes.begin() + 1, bytes.end(), own.begin() + 1);
    ORBENVAILE_FUZZ_CHECK(r.kind == (bare ? OpenKind::Bare : OpenKind::Rejected));
    ORBENVAILE_FUZZ_CHECK(opener.highest() == before);
}

void path_packet(Way& w, fuzzing::Script& s) {
    // Wall-clock milliseconds, which step back now and then; far from the end of the counter.
    const std::uint64_t now_ms = s.flag() ? s.u64() >> 1 : s.u16();
    const auto packet = w.sender->path_packet(now_ms);
    ORBENVAILE_FUZZ_CHECK(packet.has_value());
    w.probe = std::max(w.probe + 1, now_ms);
    ORBENVAILE_FUZZ_CHECK(be::u64(packet->data() + kDatagramHeader) == w.probe);
    ORBENVAILE_FUZZ_CHECK(path_packet_valid(*packet, w.path_key.view()));
    Bytes changed = *packet;
    changed[s.pick(changed.size())] ^= static_cast<std::uint8_t>(1 + s.pick(255));
    ORBENVAILE_FUZZ_CHECK(!path_packet_valid(changed, w.path_key.view()));
    refuse(*w.receiver, *packet);  // MAC-only packets never open as sealed ones
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    fuzzing::ScriptWriter w;
    w.raw(Bytes(32, 1)).raw(Bytes(32, 2)).u64(77).raw(Bytes(32, 3));          // keys, session, path key
    for (int i = 0; i < 3; ++i) w.u8(0).u8(0).bytes(as_bytes("shard"), 255);  // seal three
    w.u8(1).u8(0).u8(2).u8(1).u8(0).u8(0).u8(1).u8(0).u8(2);                  // 3, 1, 3 again
    w.u8(2).u8(0).u16(3000).bytes(as_bytes("far"), 255).u8(1).u8(0).u8(3);    // far ahead
    w.u8(3).u8(0).u8(0).u8(5).u8(7);                                          // a flipped byte
    w.u8(6).u8(1).flag(false).u16(1000);                                      // a path packet
    out.push_back(w.take());
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    fuzzing::Script s(ByteView(data, size));
    const auto host_key = crypto::Secret<32>(s.array<32>());
    const auto viewer_key = crypto::Secret<32>(s.array<32>());
    const std::uint64_t session = s.u64();
    const auto path_key = crypto::Secret<32>(s.array<32>());
    RelayRefreshAuth refresh{crypto::SecretBytes(path_key.view()), {}};
    RelayBindAuth bind{{}, crypto::SecretBytes(path_key.view())};
    DatagramSeal host(host_key, viewer_key, session, Direction::FromHost, std::move(refresh));
    DatagramSeal viewer(viewer_key, host_key, session, Direction::FromViewer, std::move(bind));
    // Another session with the same keys, and this session under keys that differ from both.
    DatagramSeal other_session(host_key, viewer_key, session + 1, Direction::FromHost);
    auto other = host_key;
    other.data()[0] ^= 1;
    if (other == viewer_key) other.data()[1] ^= 1;
    DatagramSeal other_keys(other, other, session, Direction::FromHost);

    Way ways[2] = {
        {&host, &viewer, host_key, session, Direction::FromHost, {}, {}, 0, 0, crypto::SecretBytes(path_key.view())},
        {&viewer,
         &host,
         viewer_key,
         session,
         Direction::FromViewer,
         {},
         {},
         0,
         0,
         crypto::SecretBytes(path_key.view())},
    };
    for (int steps = 0; steps < 512 && !s.done(); ++steps) {
        const std::size_t op = s.pick(8);
        Way& w = ways[s.pick(2)];
        switch (op) {
            case 0: {  // seal
                Bytes plain = s.bytes(1500);
                Bytes packet = w.sender->seal(plain);
                ORBENVAILE_FUZZ_CHECK(packet.size() == plain.size() + kSealOverhead);
                ORBENVAILE_FUZZ_CHECK(w.sender->send_counter() == ++w.sealed);
                w.sent.push_back({w.sealed, std::move(plain), std::move(packet)});
                break;
            }
            case 1:  // deliver one sent packet, perhaps again
                if (!w.sent.empty()) deliver(w, w.sent[s.pick(w.sent.size())]);
                break;
            case 2: {  // a packet far ahead of the sender's counter, or at any counter
                const std::uint64_t c = s.flag() ? s.u64() : w.sealed + s.u16();
                Bytes plain = s.bytes(64);
                Bytes packet = forge(w, c, plain);
                w.sent.push_back({c, std::move(plain), std::move(packet)});
                break;
            }
            case 3: {  // a sent packet with a changed byte
                if (w.sent.empty()) break;
                Bytes changed = w.sent[s.pick(w.sent.size())].packet;
                changed[s.pick(changed.size())] ^= static_cast<std::uint8_t>(1 + s.pick(255));
                refuse(*w.receiver, changed);
                break;
            }
            case 4: {  // a packet of another session, under other keys, or of the wrong side
                Bytes plain = s.bytes(64);
                const std::size_t which = s.pick(3);
                if (which == 2) {
                    // The opener's own packet comes back to it; it still goes the other way.
                    Way& back = &w == &ways[0] ? ways[1] : ways[0];
                    Bytes packet = back.sender->seal(plain);
                    ORBENVAILE_FUZZ_CHECK(back.sender->send_counter() == ++back.sealed);
                    refuse(*w.receiver, packet);
                    back.sent.push_back({back.sealed, std::move(plain), std::move(packet)});
                    break;
                }
                refuse(*w.receiver, (which == 0 ? other_session : other_keys).seal(plain));
                break;
            }
            case 5:  // raw bytes, among them bare acknowledgements
                refuse(*w.receiver, s.bytes(80));
                break;
            case 6:
                path_packet(w, s);
                break;
            default: {  // cut short or grown
                if (w.sent.empty()) break;
                Bytes p = w.sent[s.pick(w.sent.size())].packet;
                if (s.flag())
                    p.resize(s.pick(p.size()));
                else
                    p.push_back(s.u8());
                refuse(*w.receiver, p);
                break;
            }
        }
    }
    return 0;
}
