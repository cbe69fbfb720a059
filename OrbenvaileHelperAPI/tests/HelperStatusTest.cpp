#include <gtest/gtest.h>

#include "OrbenvaileHelperAPI/KeyedCoding.hpp"

namespace OrbenvaileHelperAPI {
namespace {

HelperStatus base() {
    HelperStatus s;
    s.helperVersion = "1.0";
    s.canPostEvents = true;
    s.curtain = CurtainStatus{true, {7, 9}, std::nullopt};
    s.controlSessions = {"10", "9"};
    return s;
}

TEST(HelperStatus, DerivedPermissionsFollowPostingOnly) {
    for (bool post : {false, true})
        for (bool listen : {false, true})
            for (auto tap : {TapState::off, TapState::on, TapState::failed}) {
                HelperStatus s = base();
                s.canPostEvents = post;
                s.canListenEvents = listen;
                s.localActivityTap = tap;
                s.controlSessions.clear();
                EXPECT_EQ(s.canControl(), post);
                EXPECT_EQ(s.canCurtain(), post);
            }
}

TEST(HelperStatus, EveryStoredFieldTakesPartInEquality) {
    const WallDate at{std::chrono::milliseconds(1'700'000'000'000)};
    struct Row {
        const char* what;
        void (*change)(HelperStatus&);
    };
    const Row rows[] = {
        {"pausedUntil present", [](HelperStatus& s) { s.pausedUntil = WallDate{std::chrono::milliseconds(5)}; }},
        {"window order", [](HelperStatus& s) { s.curtain.windowIDs = {9, 7}; }},
        {"session order", [](HelperStatus& s) { s.controlSessions = {"9", "10"}; }},
        {"controller empty text", [](HelperStatus& s) { s.controller = ""; }},
        {"version", [](HelperStatus& s) { s.helperVersion = "1.1"; }},
        {"listen", [](HelperStatus& s) { s.canListenEvents = true; }},
        {"tap", [](HelperStatus& s) { s.localActivityTap = TapState::failed; }},
        {"prompt", [](HelperStatus& s) { s.curtain.promptSince = WallDate{std::chrono::milliseconds(1)}; }},
    };
    (void)at;
    for (const auto& row : rows) {
        HelperStatus changed = base();
        row.change(changed);
        EXPECT_NE(changed, base()) << row.what;
    }
    EXPECT_EQ(base(), base());
}

TEST(TapState, RawTextsExactly) {
    const std::pair<const char*, std::optional<TapState>> rows[] = {
        {"off", TapState::off}, {"on", TapState::on}, {"failed", TapState::failed},
        {"On", std::nullopt},   {"", std::nullopt},   {"failed ", std::nullopt},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(tapStateFromRaw(text), want) << text;
}

TEST(KeyedCoding, ControlStartWithoutAppHasNoKey) {
    ControlStart start{"42", 7, std::nullopt};
    auto j = encode(start);
    EXPECT_FALSE(j.contains("onlyApp"));
    EXPECT_EQ(j.dump(), R"({"displayID":7,"sessionID":"42"})");
    EXPECT_EQ(decodeControlStart(j), start);
    start.onlyApp = "org.gnome.TextEditor";
    EXPECT_EQ(decodeControlStart(encode(start)), start);
}

TEST(KeyedCoding, StatusRoundTripsAndRequiresItsFields) {
    HelperStatus s = base();
    auto j = encode(s);
    EXPECT_FALSE(j.contains("controller"));
    EXPECT_FALSE(j.contains("pausedUntil"));
    EXPECT_EQ(j["localActivityTap"], "off");
    EXPECT_EQ(decodeHelperStatus(j), s);

    s.controller = "9";
    s.pausedUntil = WallDate{std::chrono::milliseconds(1'700'000'012'345)};
    s.curtain.promptSince = WallDate{std::chrono::milliseconds(1'700'000'000'001)};
    EXPECT_EQ(decodeHelperStatus(encode(s)), s);

    auto missing = encode(base());
    missing.erase("canListenEvents");
    EXPECT_THROW(decodeHelperStatus(missing), DecodingError);

    auto nulls = encode(base());
    nulls["controller"] = nullptr;
    nulls["unknown"] = 3;
    EXPECT_EQ(decodeHelperStatus(nulls), base());
}

TEST(KeyedCoding, BadValuesFailTheWhole) {
    const char* bad[] = {
        R"({"isUp":true,"windowIDs":[4294967296]})",
        R"({"isUp":true,"windowIDs":[-1]})",
        R"({"isUp":"yes","windowIDs":[]})",
        R"({"isUp":true})",
        R"({"isUp":true,"windowIDs":{}})",
    };
    for (const char* text : bad) EXPECT_THROW(decodeCurtainStatus(nlohmann::json::parse(text)), DecodingError) << text;
    EXPECT_THROW(decodeTapState("On"), DecodingError);
    EXPECT_EQ(decodeTapState("failed"), TapState::failed);
}

}  // namespace
}  // namespace OrbenvaileHelperAPI
