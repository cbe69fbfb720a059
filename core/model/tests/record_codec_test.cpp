// The core side of the boundary encoding: exact bytes of each kind, the strict reader's refusals
// with their texts, and the whole-buffer lift and lower.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "orbenvaile/model/codec.hpp"
#include "orbenvaile/model/core_call.hpp"
#include "orbenvaile/model/record_codecs.hpp"

namespace orbenvaile::model {
namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex_of(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t x : b) {
        if (!out.empty()) out += ' ';
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

DeviceRecord device() { return DeviceRecord{.uid = "u", .verified_email = std::nullopt, .public_key = {4, 5}}; }

ViewerInfo viewer_info(std::optional<bool> wants_cursor) {
    ViewerInfo v{};
    v.session = 1;
    v.protocol = ProtocolVersion::Ov1;
    v.wants_cursor = wants_cursor;
    return v;
}

TEST(RecordCodec, WritesEachKindByteForByte) {
    struct Row {
        const char* what;
        Bytes bytes;
        const char* expected;
    };
    const Row rows[] = {
        {"Option<String> absent", encode(std::optional<std::string>()), "00"},
        {"Option<String> \"ab\"", encode(std::optional<std::string>("ab")), "01 00 00 00 02 61 62"},
        {"Option<String> empty", encode(std::optional<std::string>("")), "01 00 00 00 00"},
        {"Option<bool> true", encode(std::optional<bool>(true)), "01 01"},
        {"Option<u64> 1", encode(std::optional<std::uint64_t>(1)), "01 00 00 00 00 00 00 00 01"},
        {"f64 1.0", encode(1.0), "3F F0 00 00 00 00 00 00"},
        {"f64 -0.0", encode(-0.0), "80 00 00 00 00 00 00 00"},
        {"i32 -2", encode(std::int32_t{-2}), "FF FF FF FE"},
        {"i64 -1", encode(std::int64_t{-1}), "FF FF FF FF FF FF FF FF"},
        {"u16", encode(std::uint16_t{0x1234}), "12 34"},
        {"empty sequence", encode(std::vector<std::string>{}), "00 00 00 00"},
        {"empty byte array", encode(Bytes{}), "00 00 00 00"},
        {"byte array of three", encode(Bytes{1, 2, 3}), "00 00 00 03 01 02 03"},
        {"nested text \"é\"", encode(std::string("\xC3\xA9")), "00 00 00 02 C3 A9"},
        {"Vec<Option<String>>", encode(std::vector<std::optional<std::string>>{std::nullopt, "a"}),
         "00 00 00 02 00 01 00 00 00 01 61"},
        {"second case without fields", encode(ClipboardSharing::Everyone), "00 00 00 02"},
        {"EngineError Malformed", encode(EngineError{EngineError::Malformed{}}), "00 00 00 01"},
        {"EngineError Io x", encode(EngineError{EngineError::Io{"x"}}), "00 00 00 03 00 00 00 01 78"},
        {"AccountError RecentSignInRequired", encode(AccountError{AccountError::RecentSignInRequired{}}), "00 00 00 02"},
        {"AccountError SoleAdmin A B", encode(AccountError{AccountError::SoleAdmin{{"A", "B"}}}),
         "00 00 00 03 00 00 00 02 00 00 00 01 41 00 00 00 01 42"},
        {"PlatformError Failed empty", encode(PlatformError{PlatformError::Failed{""}}), "00 00 00 01 00 00 00 00"},
        {"ViewerCredential Account without token", encode(ViewerCredential{ViewerCredential::Account{"u", std::nullopt}}),
         "00 00 00 02 00 00 00 01 75 00"},
        {"ControlStatus all none", encode(ControlStatus{}), "00 00 00 00 00"},
        {"ViewerEvent ControlStatus", encode(ViewerEvent{ViewerEvent::ControlStatus{}}), "00 00 00 07 00 00 00 00 00"},
        {"ViewerEvent CameraState", encode(ViewerEvent{ViewerEvent::CameraState{5, true, std::nullopt}}), "00 00 00 0C 05 01 00"},
        {"ViewerState WaitingForApproval -1", encode(ViewerState{ViewerState::WaitingForApproval{-1}}),
         "00 00 00 02 FF FF FF FF FF FF FF FF"},
        {"ViewerState Reconnecting", encode(ViewerState{ViewerState::Reconnecting{"r", 7, CloseKind::HostGone}}),
         "00 00 00 04 00 00 00 01 72 00 00 00 00 00 00 00 07 00 00 00 06"},
        {"ViewerState Closed", encode(ViewerState{ViewerState::Closed{"r", CloseKind::Declined}}),
         "00 00 00 05 00 00 00 01 72 00 00 00 09"},
        {"CallMachineState Ended HungUp", encode(CallMachineState{CallMachineState::Ended{CallEndReason::HungUp}}), "00 00 00 04 00 00 00 01"},
        {"CallMachineEvent Ended HungUp", encode(CallMachineEvent{CallMachineEvent::Ended{CallEndReason::HungUp}}), "00 00 00 06 00 00 00 01"},
        {"CallMachineEvent Missed", encode(CallMachineEvent{CallMachineEvent::Missed{{"i", "n"}, -2}}),
         "00 00 00 07 00 00 00 01 69 00 00 00 01 6E FF FF FF FF FF FF FF FE"},
        {"CallMachineEvent InviteEnded", encode(CallMachineEvent{CallMachineEvent::InviteEnded{{"i", "n"}, CallEndReason::NoAnswer}}),
         "00 00 00 09 00 00 00 01 69 00 00 00 01 6E 00 00 00 03"},
        {"no CallMachineEvents", encode(std::vector<CallMachineEvent>{}), "00 00 00 00"},
        {"AccountDecision Verified", encode(AccountDecision{AccountDecision::Verified{{device(), true, false, "g"}}}),
         "00 00 00 01 00 00 00 01 75 00 00 00 00 02 04 05 01 00 01 00 00 00 01 67"},
        {"AccountDecision Refused", encode(AccountDecision{AccountDecision::Refused{AccountRefusal::Refused}}), "00 00 00 02 00 00 00 02"},
        {"HostEvent RelayRegistered", encode(HostEvent{HostEvent::RelayRegistered{{"r", 3478}}}), "00 00 00 19 00 00 00 01 72 0D 96"},
        {"HostEvent WatchLoad", encode(HostEvent{HostEvent::WatchLoad{true}}), "00 00 00 18 01"},
        {"HostEvent Log", encode(HostEvent{HostEvent::Log{"a"}}), "00 00 00 01 00 00 00 01 61"},
        {"HostEvent Curtain", encode(HostEvent{HostEvent::Curtain{2, false}}), "00 00 00 1A 00 00 00 00 00 00 00 02 00"},
        {"RendezvousOptions in place", encode(RendezvousOptions{{"h", 1}, {9}, std::nullopt}),
         "00 00 00 01 68 00 01 00 00 00 01 09 00"},
        {"FrameDecision qp absent", encode(FrameDecision{true, false, false, std::nullopt, 1, 2, std::nullopt}),
         "01 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00"},
        {"FrameDecision qp 0, retry 0", encode(FrameDecision{true, false, false, 0, 1, 2, 0}),
         "01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 01 00 00 00 00"},
        {"InputEvent Key", encode(InputEvent{InputEvent::Key{0x31, true, false, 0x20000}}),
         "00 00 00 03 00 31 01 00 00 00 00 00 00 02 00 00"},
        {"DrawPiece", encode(DrawPiece{7, {{1.0, 0.0}}, true}),
         "00 00 00 07 00 00 00 01 3F F0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
    };
    for (const Row& row : rows) EXPECT_EQ(hex_of(row.bytes), hex_of(hex(row.expected))) << row.what;
}

TEST(RecordCodec, WantsCursorAbsentFalseAndTrueAreThreeEncodings) {
    const Bytes absent = encode(viewer_info(std::nullopt));
    const Bytes no = encode(viewer_info(false));
    const Bytes yes = encode(viewer_info(true));
    // The field follows session, remote address, protocol, device, is_owner, guest name, three
    // bools and requested display: 8 + 4 + 4 + 1 + 1 + 1 + 3 + 1 bytes.
    const std::size_t at = 23;
    EXPECT_EQ(hex_of(Bytes(absent.begin() + at, absent.begin() + at + 1)), "00");
    EXPECT_EQ(hex_of(Bytes(no.begin() + at, no.begin() + at + 2)), "01 00");
    EXPECT_EQ(hex_of(Bytes(yes.begin() + at, yes.begin() + at + 2)), "01 01");
    EXPECT_EQ(no.size(), absent.size() + 1);
}

// Reads a whole value of one type from bytes and answers the failure's text, or "" on success.
template <class T>
std::function<std::string(const Bytes&)> reader() {
    return [](const Bytes& b) {
        auto r = decode<T>(b);
        return r ? std::string() : r.error().text;
    };
}

TEST(RecordCodec, StrictReaderRefusesWithExactTexts) {
    struct Row {
        const char* what;
        std::function<std::string(const Bytes&)> read;
        const char* bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"u64 with 3 bytes left", reader<std::uint64_t>(), "00 00 01", "not enough bytes remaining in buffer (3 < 8)"},
        {"empty u8", reader<std::uint8_t>(), "", "not enough bytes remaining in buffer (0 < 1)"},
        {"short count", reader<std::string>(), "00 00", "not enough bytes remaining in buffer (2 < 4)"},
        {"bool 02 inside a record", reader<HostPolicy>(), "01 02 00", "unexpected byte for Boolean"},
        {"option tag 02", reader<std::optional<std::string>>(), "02", "unexpected tag byte for Option"},
        {"negative text length", reader<std::string>(), "FF FF FF FF", "number too small to fit in target type"},
        {"negative sequence count", reader<std::vector<DrawPoint>>(), "80 00 00 00", "number too small to fit in target type"},
        {"text runs short", reader<std::string>(), "00 00 00 05 61 62", "not enough bytes remaining in buffer (2 < 5)"},
        {"C3 28", reader<std::string>(), "00 00 00 02 C3 28", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"lone continuation after text", reader<std::string>(), "00 00 00 03 61 62 80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"E2 82 41", reader<std::string>(), "00 00 00 03 E2 82 41", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"F0 90 80 41", reader<std::string>(), "00 00 00 04 F0 90 80 41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"surrogate ED A0 80", reader<std::string>(), "00 00 00 03 ED A0 80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"overlong C0 80", reader<std::string>(), "00 00 00 02 C0 80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"past U+10FFFF", reader<std::string>(), "00 00 00 04 F4 90 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ends inside a sequence", reader<std::string>(), "00 00 00 03 61 E2 82", "incomplete utf-8 byte sequence from index 1"},
        {"byte array runs short", reader<Bytes>(), "00 00 00 05 01 02", "not enough bytes remaining in buffer (0 < 1)"},
        {"ApprovalOutcome 0", reader<ApprovalOutcome>(), "00 00 00 00", "Invalid ApprovalOutcome enum value: 0"},
        {"ApprovalOutcome 5", reader<ApprovalOutcome>(), "00 00 00 05", "Invalid ApprovalOutcome enum value: 5"},
        {"CloseKind 17", reader<CloseKind>(), "00 00 00 11", "Invalid CloseKind enum value: 17"},
        {"HostEvent -1", reader<HostEvent>(), "FF FF FF FF", "Invalid HostEvent enum value: -1"},
        {"HostEvent 27", reader<HostEvent>(), "00 00 00 1B", "Invalid HostEvent enum value: 27"},
        {"HostEvent 0", reader<HostEvent>(), "00 00 00 00", "Invalid HostEvent enum value: 0"},
        {"ViewerEvent 14", reader<ViewerEvent>(), "00 00 00 0E", "Invalid ViewerEvent enum value: 14"},
        {"ProtocolVersion 3 in options", reader<ViewerOptions>(), "00 00 00 03", "Invalid ProtocolVersion enum value: 3"},
        {"ViewerCredential 3", reader<ViewerCredential>(), "00 00 00 03", "Invalid ViewerCredential enum value: 3"},
        {"ViewerState 6", reader<ViewerState>(), "00 00 00 06", "Invalid ViewerState enum value: 6"},
        {"InputEvent 5", reader<InputEvent>(), "00 00 00 05", "Invalid InputEvent enum value: 5"},
        {"InputEvent -1", reader<InputEvent>(), "FF FF FF FF", "Invalid InputEvent enum value: -1"},
        {"PointerPhase 0", reader<InputEvent>(), "00 00 00 01 00 00 00 00", "Invalid PointerPhase enum value: 0"},
        {"button tag 2", reader<InputEvent>(), "00 00 00 01 00 00 00 01 02", "unexpected tag byte for Option"},
        {"MouseButton 4", reader<InputEvent>(), "00 00 00 01 00 00 00 01 01 00 00 00 04", "Invalid MouseButton enum value: 4"},
        {"Key down 2", reader<InputEvent>(), "00 00 00 03 00 31 02", "unexpected byte for Boolean"},
        {"CallEndReason 8", reader<CallEndReason>(), "00 00 00 08", "Invalid CallEndReason enum value: 8"},
        {"CallDirection 3", reader<CallDirection>(), "00 00 00 03", "Invalid CallDirection enum value: 3"},
        {"PlatformError 2", reader<PlatformError>(), "00 00 00 02", "Invalid PlatformError enum value: 2"},
        {"EngineError with a fifth byte", reader<EngineError>(), "00 00 00 01 00", "junk data left in buffer after lifting (count: 1)"},
        {"AudioState with three bytes left over", reader<AudioState>(), "00 00 00 01 02 03", "junk data left in buffer after lifting (count: 3)"},
        {"empty sequence", reader<std::vector<DisplayInfo>>(), "00 00 00 00", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(row.read(hex(row.bytes)), row.expected) << row.what;
}

TEST(RecordCodec, CorruptCountReservesNoMoreThanTheInputHolds) {
    // 2^31 - 1 events announced in 8 bytes: the read fails on the first short element instead
    // of reserving room for two billion events.
    auto r = decode<std::vector<HostEvent>>(hex("7F FF FF FF 00 00 00 01"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "not enough bytes remaining in buffer (0 < 4)");
    // Each element takes at least its shortest encoding: 16 bytes hold at most four texts, three
    // HostEvents (the shortest, WatchLoad, takes 5 bytes) and no ViewerInfo at all.
    const Bytes count_then_zeros = [] {
        Bytes b = hex("7F FF FF FF");
        b.resize(4 + 16, 0);
        return b;
    }();
    struct Row {
        const char* what;
        std::function<std::size_t(CoreReader&)> reserved;
        std::size_t at_most;
    };
    const Row rows[] = {
        {"texts", [](CoreReader& cr) { std::vector<std::string> v; (void)Codec<std::vector<std::string>>::read(cr, v); return v.capacity(); }, 4},
        {"host events", [](CoreReader& cr) { std::vector<HostEvent> v; (void)Codec<std::vector<HostEvent>>::read(cr, v); return v.capacity(); }, 3},
        {"viewer infos", [](CoreReader& cr) { std::vector<ViewerInfo> v; (void)Codec<std::vector<ViewerInfo>>::read(cr, v); return v.capacity(); }, 0},
    };
    for (const Row& row : rows) {
        CoreReader cr(count_then_zeros);
        EXPECT_LE(row.reserved(cr), row.at_most) << row.what;
    }
    auto b = decode<Bytes>(hex("7F FF FF FF 00"));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "not enough bytes remaining in buffer (0 < 1)");
}

TEST(RecordCodec, EveryValueReadBackEqualsWhatWasWritten) {
    const ViewerOptions options{
        .protocol = ProtocolVersion::V3,
        .host = "mac.local",
        .control_port = 47800,
        .trusted_host_key = Bytes(65, 4),
        .credential = ViewerCredential{ViewerCredential::Guest{"Ann", "1234"}},
        .width = 1920,
        .height = -1,
        .display = 7,
        .audio = true,
        .relay = RelayEndpoint{"relay", 3478},
        .decoders = {"hevc", "h264"},
        .max_datagram_size = 1100,
        .wants_cursor = false,
    };
    auto back = decode<ViewerOptions>(encode(options));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, options);

    const LoadInfo load{-0.0, std::numeric_limits<double>::infinity(), -5, 1e12, 0.5, std::nullopt, 3.0};
    auto load_back = decode<LoadInfo>(encode(load));
    ASSERT_TRUE(load_back);
    EXPECT_TRUE(std::signbit(load_back->cpu));
    EXPECT_EQ(*load_back, load);
}

TEST(RecordCodec, LiftFreesTheBufferAndChecksForLeftovers) {
    // Leak and double-free checks of the sanitizer build watch that each buffer is freed once.
    auto ok = lift<HostEvent>(lower(HostEvent{HostEvent::Clipboard{3, "text"}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (HostEvent{HostEvent::Clipboard{3, "text"}}));

    const Bytes junk = hex("00 00 00 01 00");
    auto failed = lift<EngineError>(core_buffer_copy(junk.data(), junk.size()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "junk data left in buffer after lifting (count: 1)");

    std::uint8_t byte = 0;
    auto broken = lift<EngineError>(CoreBuffer{1, 2, &byte});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, "buffer length exceeds its capacity");

    auto empty = lift<std::vector<DisplayInfo>>(lower(std::vector<DisplayInfo>{}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(RecordCodec, TopLevelTextsAndBools) {
    CoreBuffer text = lower_string("\xC3\xA9");
    ASSERT_EQ(text.len, 2u);
    EXPECT_EQ(text.data[0], 0xC3);
    EXPECT_EQ(text.data[1], 0xA9);
    auto back = lift_string(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "\xC3\xA9");

    const Bytes bad = hex("61 C3 28");
    auto refused = lift_string(core_buffer_copy(bad.data(), bad.size()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "invalid utf-8 sequence of 1 bytes from index 1");

    CoreBuffer bytes = lower(Bytes{1, 2, 3});
    EXPECT_EQ(bytes.len, 7u);
    ASSERT_TRUE(lift<Bytes>(bytes));

    EXPECT_TRUE(*lift_bool(1));
    EXPECT_FALSE(*lift_bool(0));
    EXPECT_EQ(lift_bool(2).error().text, "unexpected byte for Boolean");
}

TEST(RecordCodec, ArgumentThatCannotBeLiftedEndsTheCallWithStatusTwo) {
    const Bytes bad = hex("02");
    CoreCallStatus status{0, {0, 0, nullptr}};
    const int result = core_call(&status, -1, [&] {
        (void)lift_argument<AudioState>(core_buffer_copy(bad.data(), bad.size()), "state");
        return 0;
    });
    EXPECT_EQ(result, -1);
    ASSERT_EQ(status.code, CORE_CALL_UNEXPECTED_ERROR);
    std::string message(reinterpret_cast<const char*>(status.errorBuf.data), status.errorBuf.len);
    EXPECT_EQ(message, "Failed to convert arg 'state':\nunexpected tag byte for Option");
    core_buffer_release(status.errorBuf);
}

}  // namespace
}  // namespace orbenvaile::model
