// Builds control messages and plain datagrams from a fuzz script, walking the records' own field
// tables, so that a target can send any kind a peer could write (and a new field is covered
// without being listed here). Numbers lean towards the small values the checks care about.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/control_message.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::fuzzing {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

class MessageBuilder {
public:
    explicit MessageBuilder(Script& s) : s_(s) {}

    template <std::size_t I>
    static wire::ControlMessage make(MessageBuilder& b) {
        using Case = std::variant_alternative_t<I, wire::ControlMessageValue>;
        Case c{};
        b.fill(c._0);
        return wire::ControlMessage(wire::ControlMessageValue(std::in_place_index<I>, std::move(c)));
    }
    template <std::size_t... I>
    static constexpr std::array<wire::ControlMessage (*)(MessageBuilder&), sizeof...(I)> kind_table(
        std::index_sequence<I...>) {
        return {&make<I>...};
    }

    // A message of any kind.
    wire::ControlMessage any() { return of_kind(s_.pick(wire::kControlKindKeys.size())); }

    wire::ControlMessage of_kind(std::size_t kind) {
        return kind_table(std::make_index_sequence<std::variant_size_v<wire::ControlMessageValue>>{})[kind](*this);
    }

    template <class T>
    void fill(T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            v = s_.flag();
        } else if constexpr (std::is_same_v<T, double>) {
            // Mostly in and around [0, 1]; now and then any bits (a viewer cannot write a
            // non-finite one, so those come out as 0).
            v = s_.flag() ? static_cast<std::int16_t>(s_.u16()) / 1000.0 : std::bit_cast<double>(s_.u64());
            if (!std::isfinite(v)) v = 0;
        } else if constexpr (std::is_integral_v<T>) {
            v = s_.flag() ? static_cast<T>(s_.u8()) : static_cast<T>(s_.u64());
        } else if constexpr (std::is_enum_v<T>) {
            v = static_cast<T>(s_.pick(3));
        } else if constexpr (std::is_same_v<T, std::string>) {
            v = text(40);
        } else if constexpr (std::is_same_v<T, Bytes>) {
            v = s_.flag() ? s_.bytes(40) : Bytes(32, s_.u8());
        } else if constexpr (IsOptional<T>::value) {
            v.reset();
            if (!s_.flag()) return;
            v.emplace();
            fill(*v);
        } else if constexpr (IsVector<T>::value) {
            v.assign(s_.pick(5), typename T::value_type{});
            for (auto& e : v) fill(e);
        } else if constexpr (std::is_same_v<T, wire::InputEvent>) {
            switch (s_.pick(4)) {
                case 0:
                    v = wire::InputEvent(record<wire::Pointer>());
                    break;
                case 1:
                    v = wire::InputEvent(record<wire::Scroll>());
                    break;
                case 2:
                    v = wire::InputEvent(record<wire::Key>());
                    break;
                default:
                    v = wire::InputEvent::text(text(300));
                    break;
            }
        } else {
            std::apply([&](auto... field) { (fill(v.*(field.member)), ...); }, T::fields());
        }
    }

    template <class T>
    T record() {
        T v{};
        fill(v);
        return v;
    }

    // Mostly printable ASCII, now and then any bytes.
    std::string text(std::size_t max) {
        std::string t = s_.text(max);
        if (!s_.flag())
            for (auto& c : t) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
        return t;
    }

    // A plain datagram of any kind a viewer sends, or of the host's kinds, or raw bytes.
    Bytes datagram() {
        using wire::Datagram;
        switch (s_.pick(9)) {
            case 0: {
                Datagram::Nack n{s_.u8(), {}};
                std::vector<std::uint16_t> positions(s_.pick(6));
                for (auto& p : positions) p = s_.u8();
                n.positions = wire::NackPositions(std::move(positions));
                return wire::datagram::encode(Datagram(n));
            }
            case 1:
                return wire::datagram::encode(Datagram(Datagram::KeyframeRequest{s_.u8()}));
            case 2: {
                Datagram::Report r;
                r.frame_id = s_.u8();
                r.frame_time_ms = s_.u32();
                r.bytes_received = s_.u32();
                r.counter = s_.u8();
                r.viewer_time_ms = s_.u32();
                r.burst_bytes = s_.flag() ? s_.u32() : 0;
                r.burst_ms = s_.u16();
                r.hold_ms = s_.u8();
                r.burst_limited = s_.flag();
                return wire::datagram::encode(Datagram(r));
            }
            case 3: {  // sound
                Datagram::StreamPayload p{static_cast<std::uint8_t>(s_.pick(3)), s_.u16(), s_.u32(), s_.bytes(200)};
                return wire::datagram::encode(Datagram(p));
            }
            case 4: {  // a camera chunk, mostly well formed
                const Bytes frame = s_.bytes(600);
                // One choice at a time: the order in which arguments are evaluated is not fixed.
                const std::uint8_t source = s_.pick(4) == 0 ? s_.u8() : 1;
                const std::uint16_t id = s_.u16();
                const std::uint8_t flags = s_.u8();
                const auto chunks = wire::camera::split_frame(frame, source, id, flags, 1 + s_.pick(400));
                Bytes chunk = chunks.empty() ? s_.bytes(20) : chunks[s_.pick(chunks.size())];
                Datagram::StreamPayload p{Datagram::stream_camera, s_.u16(), s_.u32(), std::move(chunk)};
                return wire::datagram::encode(Datagram(p));
            }
            case 5:
                return wire::datagram::encode(Datagram(Datagram::Keepalive{s_.u64()}));
            case 6:
                return wire::datagram::encode(Datagram(Datagram::Heartbeat{s_.u8()}));
            case 7: {
                Datagram::Shard sh;
                sh.frame_id = s_.u8();
                sh.data_shard_count = s_.u8();
                sh.frame_length = s_.u16();
                sh.data = s_.bytes(100);
                return wire::datagram::encode(Datagram(sh));
            }
            default:
                return s_.bytes(64);
        }
    }

private:
    Script& s_;
};

}  // namespace orbenvaile::fuzzing
