// The application side's lenient reader, its failures, whole-buffer lifts and call statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "OrbenvaileEngine/CoreCallStatus.hpp"
#include "OrbenvaileEngine/RecordCodecs.hpp"

namespace OrbenvaileEngine {
namespace {

using Case = CoreInternalError::Case;

CoreBuffer buffer(const Data& bytes) { return coreBufferFrom(bytes); }

// Lifts a whole buffer of `bytes` as T; answers the failure, or nothing on success.
template <class T>
std::function<std::optional<Case>(const Data&)> lifter() {
    return [](const Data& bytes) -> std::optional<Case> {
        try {
            (void)Codec<T>::lift(buffer(bytes));
            return std::nullopt;
        } catch (const CoreInternalError& e) {
            return e.kind();
        }
    };
}

TEST(Codec, LenientReaderFailsOnlyWhereTheValueCannotBeKnown) {
    struct Row {
        const char* what;
        std::function<std::optional<Case>(const Data&)> lift;
        Data bytes;
        std::optional<Case> expected;
    };
    const Row rows[] = {
        {"bool byte 2 inside a record", lifter<HostPolicy>(), {1, 2, 0}, std::nullopt},
        {"option tag 2", lifter<std::optional<std::string>>(), {2}, Case::unexpectedOptionalTag},
        {"case number 0", lifter<ApprovalOutcome>(), {0, 0, 0, 0}, Case::unexpectedEnumCase},
        {"EngineError 6", lifter<EngineError>(), {0, 0, 0, 6}, Case::unexpectedEnumCase},
        {"CallMachineEvent 16", lifter<CallMachineEvent>(), {0, 0, 0, 16}, Case::unexpectedEnumCase},
        {"HostEvent 27", lifter<HostEvent>(), {0, 0, 0, 27}, Case::unexpectedEnumCase},
        {"ViewerEvent 14", lifter<ViewerEvent>(), {0, 0, 0, 14}, Case::unexpectedEnumCase},
        {"u64 with 3 bytes", lifter<std::optional<std::uint64_t>>(), {1, 0, 0, 0}, Case::bufferOverflow},
        {"byte array runs short", lifter<Data>(), {0, 0, 0, 5, 1, 2}, Case::bufferOverflow},
        {"sequence announces too many", lifter<std::vector<HostEvent>>(), {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}, Case::bufferOverflow},
        {"Malformed with a fifth byte", lifter<EngineError>(), {0, 0, 0, 1, 0}, Case::incompleteData},
        {"empty sequence", lifter<std::vector<DisplayInfo>>(), {0, 0, 0, 0}, std::nullopt},
    };
    // Every buffer above is freed once, also when its lift fails: the sanitizer build reports a leak
    // or a double free otherwise.
    for (const Row& row : rows) EXPECT_EQ(row.lift(row.bytes), row.expected) << row.what;
}

TEST(Codec, ReadsAnyNonzeroBoolAsTrueAndRepairsText) {
    EXPECT_TRUE(Codec<HostPolicy>::lift(buffer({1, 2, 0})).allowsBrowsers);
    EXPECT_TRUE(BoolCodec::lift(static_cast<std::int8_t>(-7)));

    struct Row {
        Data utf8;
        std::string expected;
    };
    const Row rows[] = {
        {{0xC3, 0x28}, "\xEF\xBF\xBD("},
        {{0x61, 0xE2, 0x82}, "a\xEF\xBF\xBD"},
        {{0xE2, 0x82, 0x41}, "\xEF\xBF\xBD" "A"},
        {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        // One U+FFFD per maximal subpart: a truncated sequence is one, a byte that starts none is one each.
        {{0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d"},
        {{0xF0, 0x80, 0x80, 0xF4, 0x90, 0xE0, 0xA0},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) {
        Data nested = {0, 0, 0, static_cast<std::uint8_t>(row.utf8.size())};
        nested.insert(nested.end(), row.utf8.begin(), row.utf8.end());
        EXPECT_EQ(Codec<std::string>::read(*std::make_unique<CoreBufferReader>(nested.data(), nested.size())), row.expected);
        EXPECT_EQ(StringCodec::lift(buffer(row.utf8)), row.expected);
    }
    // A top-level text has no byte count; a null buffer is the empty text.
    EXPECT_EQ(StringCodec::lift(CoreBuffer{0, 0, nullptr}), "");
    CoreBuffer e = StringCodec::lower("\xC3\xA9");
    EXPECT_EQ(e.len, 2u);
    EXPECT_EQ(StringCodec::lift(e), "\xC3\xA9");
}

TEST(Codec, WritesEachKindByteForByte) {
    auto bytes = [](auto write) {
        CoreBufferWriter w;
        write(w);
        return w.bytes();
    };
    EXPECT_EQ(bytes([](auto& w) { OptionStringCodec::write(std::string("ab"), w); }), (Data{1, 0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(bytes([](auto& w) { OptionStringCodec::write(std::nullopt, w); }), (Data{0}));
    EXPECT_EQ(bytes([](auto& w) { DoubleCodec::write(-0.0, w); }), (Data{0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes([](auto& w) { ClipboardSharingCodec::write(ClipboardSharing::everyone, w); }), (Data{0, 0, 0, 2}));
    EXPECT_EQ(bytes([](auto& w) { EngineErrorCodec::write(EngineError{EngineError::Io{"x"}}, w); }), (Data{0, 0, 0, 3, 0, 0, 0, 1, 'x'}));
    EXPECT_EQ(bytes([](auto& w) { SequenceStringCodec::write({}, w); }), (Data{0, 0, 0, 0}));

    // A byte array at the top level keeps its count: three bytes cross as seven.
    CoreBuffer data = DataCodec::lower({1, 2, 3});
    EXPECT_EQ(data.len, 7u);
    EXPECT_EQ(DataCodec::lift(data), (Data{1, 2, 3}));
    EXPECT_TRUE(std::isnan(DoubleCodec::lift(std::numeric_limits<double>::quiet_NaN())));
}

// A status as the core fills it: code and, when given, an error buffer of `bytes`.
CoreCallStatus status(std::int8_t code, std::optional<Data> bytes = std::nullopt) {
    CoreCallStatus s = coreCallStatus();
    s.code = code;
    if (bytes) s.errorBuf = buffer(*bytes);
    return s;
}

TEST(Codec, CallStatusBecomesTheDeclaredErrorOrAnInternalOne) {
    CoreCallStatus ok = status(CORE_CALL_SUCCESS);
    EXPECT_NO_THROW(coreCheckCallStatus<EngineError>(ok));

    CoreCallStatus typed = status(CORE_CALL_ERROR, Data{0, 0, 0, 3, 0, 0, 0, 1, 'x'});
    try {
        coreCheckCallStatus<EngineError>(typed);
        ADD_FAILURE() << "no error thrown";
    } catch (const EngineError& e) {
        EXPECT_EQ(e, (EngineError{EngineError::Io{"x"}}));
    }

    struct Row {
        const char* what;
        CoreCallStatus status;
        bool declares_error;
        Case expected;
        std::string description;
    };
    Row rows[] = {
        {"unreadable declared error", status(CORE_CALL_ERROR, Data{0, 0, 0, 7}), true, Case::unexpectedEnumCase,
         "Raw enum value doesn't match any cases"},
        {"error with leftovers", status(CORE_CALL_ERROR, Data{0, 0, 0, 1, 0}), true, Case::incompleteData,
         "The buffer still has data after lifting its containing value"},
        {"error where none is declared", status(CORE_CALL_ERROR, Data{0, 0, 0, 1}), false, Case::unexpectedCoreCallError,
         "CALL_ERROR but no errorClass specified"},
        {"panic with a message", status(CORE_CALL_UNEXPECTED_ERROR, Data{'b', 'a', 'd'}), true, Case::corePanic, "bad"},
        {"panic with bad UTF-8", status(CORE_CALL_UNEXPECTED_ERROR, Data{'x', 0xFF}), false, Case::corePanic, "x\xEF\xBF\xBD"},
        {"panic without a message", status(CORE_CALL_UNEXPECTED_ERROR, Data{}), true, Case::corePanic, "The core failed unexpectedly"},
        {"status code 5", status(5), true, Case::unexpectedCoreCallStatusCode, "Unexpected core call status code"},
    };
    for (Row& row : rows) {
        try {
            if (row.declares_error) {
                coreCheckCallStatus<AccountError>(row.status);
            } else {
                coreCheckCallStatus(row.status);
            }
            ADD_FAILURE() << row.what << ": no error thrown";
        } catch (const CoreInternalError& e) {
            EXPECT_EQ(e.kind(), row.expected) << row.what;
            EXPECT_EQ(e.description(), row.description) << row.what;
        }
    }
}

TEST(CodecDeathTest, BrokenPreconditionsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CoreCallStatus cancelled = status(CORE_CALL_CANCELLED);
    EXPECT_DEATH(coreCheckCallStatus(cancelled), "Cancellation not supported yet");
    EXPECT_DEATH((void)StringCodec::lift(CoreBuffer{0, 3, nullptr}), "null data");
    const Data negative = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_DEATH((void)Codec<std::vector<std::string>>::lift(buffer(negative)), "negative count");
}

}  // namespace
}  // namespace OrbenvaileEngine
