// Application-side shape of the interface's values: initialisers, equality, hashing, descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "OrbenvaileEngine/RecordCodecs.hpp"
#include "OrbenvaileEngine/Records.hpp"

namespace OrbenvaileEngine {
namespace {

TEST(Records, HostOptionsTwoArgumentInitialiserFillsTheUsualValues) {
    const HostOptions short_ = HostOptions::init("0.0.0.0:47800", "0.0.0.0:0");
    EXPECT_EQ(short_.maxViewers, 3u);
    EXPECT_TRUE(short_.canPrompt);
    EXPECT_TRUE(short_.audio);
    EXPECT_TRUE(short_.relays.empty());
    EXPECT_FALSE(short_.downloadFolder || short_.rendezvous || short_.build);
    EXPECT_FALSE(short_.followsViewerRelay || short_.sendsLoad || short_.camera || short_.callsOnly);

    // The memberwise form without callsOnly takes its default, false.
    const HostOptions memberwise{
        .controlAddress = "0.0.0.0:47800",
        .udpAddress = "0.0.0.0:0",
        .maxViewers = 3,
        .canPrompt = true,
        .downloadFolder = std::nullopt,
        .relays = {},
        .followsViewerRelay = false,
        .rendezvous = std::nullopt,
        .build = std::nullopt,
        .sendsLoad = false,
        .audio = true,
        .camera = false,
    };
    EXPECT_FALSE(memberwise.callsOnly);
    EXPECT_EQ(short_, memberwise);
    EXPECT_EQ(std::hash<HostOptions>{}(short_), std::hash<HostOptions>{}(memberwise));
}

TEST(Records, ViewerOptionsShortInitialiserEncodesItsFixedValues) {
    const ViewerOptions o = ViewerOptions::init("h", 47800, Data{9}, ViewerCredential{ViewerCredential::account{"u", std::nullopt}}, 10, 20);
    const Data bytes = [&] {
        CoreBufferWriter w;
        ViewerOptionsCodec::write(o, w);
        return w.bytes();
    }();
    const Data expected = {
        0, 0, 0, 2,                                 // protocol ov1
        0, 0, 0, 1, 'h', 0xBA, 0xB8,                // host, control port 47800
        0, 0, 0, 1, 9,                              // trusted host key
        0, 0, 0, 2, 0, 0, 0, 1, 'u', 0,             // credential account, no token
        0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 20,
        0,                                          // display
        0, 0, 0, 0, 0, 0, 0, 0,                     // eight bools
        0, 0, 0,                                    // relay, fallback, build
        0, 0, 0, 2, 0, 0, 0, 4, 'h', 'e', 'v', 'c', 0, 0, 0, 4, 'h', '2', '6', '4',
        0,                                          // max datagram size
        0, 0,                                       // join call, camera
        0,                                          // wants cursor
    };
    EXPECT_EQ(bytes, expected);

    // The memberwise form may leave out the last three fields.
    ViewerOptions memberwise{.protocol = ProtocolVersion::ov1, .host = "h", .controlPort = 47800, .trustedHostKey = {9},
                             .credential = o.credential, .width = 10, .height = 20, .display = std::nullopt,
                             .audio = false, .clipboard = false, .files = false, .controlStatus = false, .call = false,
                             .draw = false, .adaptiveRate = false, .pausesVideo = false, .relay = std::nullopt,
                             .fallback = std::nullopt, .build = std::nullopt, .decoders = {"hevc", "h264"},
                             .maxDatagramSize = std::nullopt};
    EXPECT_FALSE(memberwise.joinCall);
    EXPECT_FALSE(memberwise.camera);
    EXPECT_FALSE(memberwise.wantsCursor.has_value());
    EXPECT_EQ(memberwise, o);
}

TEST(Records, ViewerInfoLeavesWantsCursorOutByDefault) {
    const ViewerInfo v{.session = 1, .remoteAddress = "a", .protocol = ProtocolVersion::v3, .device = std::nullopt,
                       .isOwner = false, .guestName = "g", .invited = false, .approvedByPerson = true, .browser = false,
                       .requestedDisplay = std::nullopt, .width = 1, .height = 2, .audio = false, .usesRelay = false,
                       .viewerBuild = std::nullopt, .sharesClipboard = false, .receivesFiles = false, .isCall = false,
                       .takesCamera = false, .draws = false, .datagramSize = std::nullopt};
    EXPECT_FALSE(v.wantsCursor.has_value());
    ViewerInfo no = v;
    no.wantsCursor = false;
    EXPECT_NE(v, no);
}

TEST(Records, EqualityFollowsTheInterfaceRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        bool equal;
        bool same;
    };
    const auto point = [](double x) { return DrawPoint{x, 0.5}; };
    const auto team = [](std::string name) { return TeamPersonRecord{"u", std::nullopt, std::nullopt, std::move(name), false}; };
    const auto audio = [](std::optional<bool> system) { return AudioState{system, std::nullopt, std::nullopt}; };
    const auto sole = [](std::vector<std::string> teams) { return AccountError{AccountError::SoleAdmin{std::move(teams)}}; };
    const Row rows[] = {
        // é precomposed and as e with a combining acute are canonically equivalent.
        {"canonically equivalent texts", team("caf\xC3\xA9") == team("cafe\xCC\x81"), true},
        {"different texts", team("cafe") == team("caf\xC3\xA9"), false},
        {"-0 and +0", point(-0.0) == point(0.0), true},
        {"NaN and itself", point(nan) == point(nan), false},
        {"absent and present false", audio(std::nullopt) == audio(false), false},
        {"absent and absent", audio(std::nullopt) == audio(std::nullopt), true},
        {"SoleAdmin same order", sole({"A", "B"}) == sole({"A", "B"}), true},
        {"SoleAdmin other order", sole({"A", "B"}) == sole({"B", "A"}), false},
        {"same case, other field", (LinkTarget{LinkTarget::call{"x"}} == LinkTarget{LinkTarget::mac{"x"}}), false},
        {"absent and empty text", (AccountInfo{"u", std::nullopt, std::nullopt, std::nullopt} == AccountInfo{"u", "", std::nullopt, std::nullopt}), false},
        {"equivalent texts in an optional sequence",
         interfaceEqual(std::optional<std::vector<std::string>>({"caf\xC3\xA9"}), std::optional<std::vector<std::string>>({"cafe\xCC\x81"})),
         true},
    };
    for (const Row& row : rows) EXPECT_EQ(row.equal, row.same) << row.what;

    // Equal values hash equally.
    EXPECT_EQ(std::hash<TeamPersonRecord>{}(team("caf\xC3\xA9")), std::hash<TeamPersonRecord>{}(team("cafe\xCC\x81")));
    EXPECT_EQ(std::hash<DrawPoint>{}(point(-0.0)), std::hash<DrawPoint>{}(point(0.0)));
    EXPECT_NE(std::hash<AudioState>{}(audio(std::nullopt)), std::hash<AudioState>{}(audio(false)));
}

TEST(Records, ErrorDescriptionsAreQualifiedDebugTexts) {
    struct Row {
        std::string description;
        const char* expected;
    };
    const Row rows[] = {
        {EngineError{EngineError::Malformed{}}.description(), "OrbenvaileEngine.EngineError.Malformed"},
        {EngineError{EngineError::Io{"x"}}.description(), "OrbenvaileEngine.EngineError.Io(reason: \"x\")"},
        {AccountError{AccountError::SoleAdmin{{"A", "B"}}}.description(), "OrbenvaileEngine.AccountError.SoleAdmin(teams: [\"A\", \"B\"])"},
        {AccountError{AccountError::SoleAdmin{{}}}.description(), "OrbenvaileEngine.AccountError.SoleAdmin(teams: [])"},
        {PlatformError{PlatformError::Failed{"say \"no\""}}.description(), "OrbenvaileEngine.PlatformError.Failed(reason: \"say \\\"no\\\"\")"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.description, row.expected);
}

}  // namespace
}  // namespace OrbenvaileEngine
