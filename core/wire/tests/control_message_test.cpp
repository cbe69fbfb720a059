// The writer's message texts, the "non-finite double" refusal, the hello's exact round trip and
// the property write(read(write(m))) == write(m) over random messages of every kind.
#include "orbenvaile/wire/control_message.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "orbenvaile/wire/base64.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "payload_codec.hpp"

namespace orbenvaile::wire {
namespace {

std::string text_of(const ControlMessage& m) {
    auto v = json::to_value(m);
    if (!v) return std::string(describe(v.error()));
    return json::to_text(*v);
}

TEST(ControlMessageWriter, WritesCanonicalTexts) {
    Codecs no_decoders;
    Welcome welcome{.proof = {1, 2, 3}, .session = 18446744073709551615u, .udp_port = 47801};
    welcome.displays = {{.id = 2, .width = 1920, .height = 1080, .is_main = true}};
    welcome.control = false;
    Pointer pointer{.phase = PointerPhase::Down, .button = MouseButton::Middle, .x = 0.5, .y = 1e-05, .clicks = -5,
                    .modifiers = 0x9F0000};
    const struct {
        ControlMessage message;
        const char* text;
    } cases[] = {
        {Ping{1234}, R"({"ping":{"_0":{"viewerTimeMs":1234}}})"},
        {ControlStatus{}, R"({"controlStatus":{"_0":{}}})"},
        {no_decoders, R"({"codecs":{"_0":{"decoders":[]}}})"},
        {ViewSize{.width = 1440, .height = 900}, R"({"resize":{"_0":{"height":900,"width":1440}}})"},
        {Pending{.timeout_seconds = -5, .ring_end = false}, R"({"pending":{"_0":{"ringEnd":false,"timeoutSeconds":-5}}})"},
        {FileAck{.id = 7, .received = 18446744073709551615u, .saved_as = "a/b\"c\\d"},
         R"({"fileAck":{"_0":{"id":7,"received":18446744073709551615,"savedAs":"a\/b\"c\\d"}}})"},
        {FileChunk{.id = 1, .data = {0x01, 0x02}}, R"({"file":{"_0":{"data":"AQI=","id":1}}})"},
        {welcome,
         R"({"welcome":{"_0":{"control":false,"displays":[{"height":1080,"id":2,"isMain":true,"width":1920}],)"
         R"("proof":"AQID","session":18446744073709551615,"udpPort":47801}}})"},
        {InputEvent(pointer),
         R"({"input":{"_0":{"pointer":{"_0":{"button":"middle","clicks":-5,"modifiers":10420224,"phase":"down","x":0.5,"y":1e-05}}}}})"},
        {InputEvent::text("\t\x7f"), "{\"input\":{\"_0\":{\"text\":{\"_0\":\"\\t\x7f\"}}}}"},
        {FrameRatePolicy{.quiet_below = 9007199254740994.0, .max_frames_per_second = 60},
         R"({"frameRate":{"_0":{"maxFramesPerSecond":60,"quietBelow":9.007199254740994e+15}}})"},
        {Draw{.stroke = 1, .points = {{0.0001, 9.999e-05}}, .end = true},
         R"({"draw":{"_0":{"end":true,"points":[{"x":0.0001,"y":9.999e-05}],"stroke":1}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.message), c.text);
}

TEST(ControlMessageWriter, RefusesNonFiniteDoublesAnywhere) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ControlMessage cases[] = {
        SystemLoad{.cpu = nan},
        SystemLoad{.net_out = -inf},
        InputEvent(Pointer{.x = inf}),
        InputEvent(Scroll{.delta_y = nan}),
        FrameRatePolicy{.quiet_below = inf},
        Draw{.points = {{0, 0}, {1, nan}}},
    };
    for (const ControlMessage& m : cases) {
        auto v = json::to_value(m);
        ASSERT_FALSE(v.ok()) << m.key();
        EXPECT_EQ(v.error(), EncodeError::NonFiniteDouble);
        EXPECT_EQ(describe(v.error()), "non-finite double");
    }
}

Hello full_hello() {
    Hello h;
    h.version = 1870004225;
    h.nonce = Bytes(32, 0xAB);
    h.size = {.width = 1440, .height = 900};
    h.display = 4294967295u;
    h.wants_cursor = false;
    h.guest = Guest{"Ann \xE2\x80\xA8/\"x\""};
    h.audio = true;
    h.relay = RelayAddress{.host = "relay.example", .port = 3478};
    h.build = "1.2 (34)";
    h.clipboard = false;
    h.pauses_video = true;
    h.files = false;
    h.adaptive_rate = true;
    h.control_status = true;
    h.key_share = Bytes(32, 0x01);
    h.account_authentication = true;
    h.call = false;
    h.camera = true;
    h.draw = false;
    h.browser = false;
    h.max_datagram_size = 1100;
    h.join_call = true;
    return h;
}

TEST(Hello, CanonicalTextOrdersEveryKey) {
    const std::string b32x01 = base64::encode(Bytes(32, 0x01));
    const std::string b32xab = base64::encode(Bytes(32, 0xAB));
    const std::string expected =
        R"x({"accountAuthentication":true,"adaptiveRate":true,"audio":true,"browser":false,"build":"1.2 (34)",)x"
        R"("call":false,"camera":true,"clipboard":false,"controlStatus":true,"display":4294967295,"draw":false,)"
        "\"files\":false,\"guest\":{\"name\":\"Ann \xE2\x80\xA8\\/\\\"x\\\"\"},\"joinCall\":true,\"keyShare\":\"" +
        b32x01 + R"(","maxDatagramSize":1100,"nonce":")" + b32xab +
        R"(","pausesVideo":true,"relay":{"host":"relay.example","port":3478},"size":{"height":900,"width":1440},)"
        R"("version":1870004225,"wantsCursor":false})";
    EXPECT_EQ(json::to_text(json::hello_to_value(full_hello())), expected);
    EXPECT_EQ(text_of(full_hello()), R"({"hello":{"_0":)" + expected + "}}");

    Hello minimal{.version = 1870004225, .nonce = Bytes(32, 0xAB), .size = {.width = 1440, .height = 900}};
    minimal.key_share = Bytes(32, 0x01);
    EXPECT_EQ(json::to_text(json::hello_to_value(minimal)),
              R"({"keyShare":")" + b32x01 + R"(","nonce":")" + b32xab +
                  R"(","size":{"height":900,"width":1440},"version":1870004225})");
}

TEST(Hello, ReadAndWrittenBackIsTheSameBytes) {
    // Absent, false and true stay apart through a re-encode; so does every other field.
    Hello h = full_hello();
    for (int variant = 0; variant < 3; ++variant) {
        if (variant == 1) {
            h.wants_cursor.reset();
            h.guest.reset();
            h.display = 0;
            h.files = true;
        }
        if (variant == 2) h = Hello{.version = 3, .nonce = {}, .size = {}};
        const std::string text = text_of(h);
        auto back = json::from_slice(text);
        ASSERT_TRUE(back.ok()) << text;
        ASSERT_NE(back->get<Hello>(), nullptr);
        EXPECT_EQ(*back->get<Hello>(), h);
        EXPECT_EQ(json::to_text(json::hello_to_value(*back->get<Hello>())), json::to_text(json::hello_to_value(h)));
    }
}

TEST(SystemLoad, SanitizedBoundsEveryField) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SystemLoad in{.cpu = 1.7, .memory = -0.2, .disk_free = -5, .disk_read = 5e12, .disk_write = inf,
                        .net_in = std::nullopt, .net_out = nan};
    const SystemLoad out = in.sanitized();
    EXPECT_EQ(out.cpu, 1.0);
    EXPECT_EQ(out.memory, 0.0);
    EXPECT_EQ(out.disk_free, 0);
    EXPECT_EQ(out.disk_read, 1e12);
    EXPECT_EQ(out.disk_write, 0.0);
    EXPECT_FALSE(out.net_in.has_value());
    EXPECT_EQ(out.net_out, std::optional<double>(0.0));

    const SystemLoad fine{.cpu = 0.25, .memory = 1, .disk_free = 1 << 30, .disk_read = 0, .disk_write = 1e12,
                          .net_in = 3.5, .net_out = -inf};
    const SystemLoad kept = fine.sanitized();
    EXPECT_EQ(kept.cpu, 0.25);
    EXPECT_EQ(kept.disk_free, 1 << 30);
    EXPECT_EQ(kept.net_in, std::optional<double>(3.5));
    EXPECT_EQ(kept.net_out, std::optional<double>(0.0));
    EXPECT_EQ(SystemLoad{.cpu = nan}.sanitized().cpu, 0.0);
}

// ---- Property: every kind survives write, read and write again unchanged -----------------------

class Arbitrary {
public:
    explicit Arbitrary(std::uint32_t seed) : rng_(seed) {}

    template <class T>
    void fill(T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            v = coin();
        } else if constexpr (std::is_same_v<T, double>) {
            v = finite_double();
        } else if constexpr (codec::is_int_field<T>) {
            v = integer<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            v = text();
        } else if constexpr (std::is_same_v<T, Bytes>) {
            v.resize(below(40));
            for (auto& b : v) b = static_cast<std::uint8_t>(below(256));
        } else if constexpr (codec::IsOptional<T>::value) {
            if (coin()) {
                v.emplace();
                fill(*v);
            } else {
                v.reset();
            }
        } else if constexpr (codec::IsList<T>::value) {
            v.resize(below(4));
            for (auto& e : v) fill(e);
        } else if constexpr (codec::NamedEnum<T>) {
            v = static_cast<T>(below(names_of(T{}).size()));
        } else if constexpr (std::is_same_v<T, InputEvent>) {
            switch (below(4)) {
                case 0: v = InputEvent(make<Pointer>()); break;
                case 1: v = InputEvent(make<Scroll>()); break;
                case 2: v = InputEvent(make<Key>()); break;
                default: v = InputEvent::text(text()); break;
            }
        } else {
            std::apply([&](const auto&... f) { (fill(v.*(f.member)), ...); }, T::fields());
        }
    }

    template <class T>
    T make() {
        T v{};
        fill(v);
        return v;
    }

private:
    bool coin() { return below(2) == 1; }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    template <class T>
    T integer() {
        switch (below(4)) {
            case 0: return std::numeric_limits<T>::min();
            case 1: return std::numeric_limits<T>::max();
            case 2: return static_cast<T>(below(3));
            default: {
                // The distribution takes no 8-bit types; draw wide and narrow.
                using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
                return static_cast<T>(std::uniform_int_distribution<Wide>(std::numeric_limits<T>::min(),
                                                                          std::numeric_limits<T>::max())(rng_));
            }
        }
    }
    double finite_double() {
        static const double kEdges[] = {0.0, -0.0, 1.0, 0.0001, 9.999e-05, 9007199254740992.0, 9007199254740994.0,
                                        5e-324, -1e300, 0.1, 1e16};
        if (coin()) return kEdges[below(std::size(kEdges))];
        for (;;) {
            const double d = std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(rng_));
            if (std::isfinite(d)) return d;
        }
    }
    std::string text() {
        static const char* const kPieces[] = {"a", "Z", "/", "\"", "\\", "\t", "\x01", "\x1f", "\x7f", "\xC3\xA9",
                                              "\xE2\x80\xA8", "\xF0\x9F\x98\x80", " ", "_0", "(NUL)"};
        std::string s;
        const std::size_t n = below(8);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = below(std::size(kPieces));
            if (k + 1 == std::size(kPieces)) s += '\0';  // the last piece stands for a NUL
            else s += kPieces[k];
        }
        return s;
    }

    std::mt19937 rng_;
};

template <std::size_t... I>
void check_every_kind(Arbitrary& gen, std::index_sequence<I...>) {
    const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using Owned = std::variant_alternative_t<K, ControlMessageValue>;
        const ControlMessage m(ControlMessageValue(std::in_place_index<K>, gen.make<Owned>()));
        const std::string text = text_of(m);
        auto back = json::from_slice(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(back->kind(), K);
        EXPECT_EQ(text_of(*back), text);
        // Equal as values too (-0 and 0 compare equal; the texts above tell them apart).
        EXPECT_TRUE(*back == m) << text;
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

TEST(ControlMessage, EveryKindRoundTripsThroughItsCanonicalText) {
    Arbitrary gen(20261216);
    for (int round = 0; round < 200; ++round) {
        check_every_kind(gen, std::make_index_sequence<kControlKindKeys.size()>{});
        if (HasFailure()) break;
    }
}

TEST(ControlMessage, KindsAndKeys) {
    EXPECT_EQ(kind_of<Hello>, 0u);
    EXPECT_EQ(kind_of<InputEvent>, 4u);
    EXPECT_EQ(kind_of<SystemLoad>, 22u);
    EXPECT_EQ(kind_of<RingEnd>, 30u);
    const ControlMessage m = CurtainRequest{true};
    EXPECT_EQ(m.key(), "curtain");
    EXPECT_EQ(m.kind(), 27u);
    ASSERT_NE(m.get<CurtainRequest>(), nullptr);
    EXPECT_TRUE(m.get<CurtainRequest>()->up);
    EXPECT_EQ(m.get<CurtainState>(), nullptr);
}

}  // namespace
}  // namespace orbenvaile::wire
