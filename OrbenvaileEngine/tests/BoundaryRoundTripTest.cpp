// Values carried across both sides of the boundary: written by the application side, read by the
// core, written again by the core and read back by the application side. This test alone sees the
// core's records too, to show that the two sides agree byte for byte on every case.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "OrbenvaileEngine/RecordCodecs.hpp"
#include "orbenvaile/model/record_codecs.hpp"

namespace {

namespace app = OrbenvaileEngine;
namespace core = orbenvaile::model;

// Crosses `value` to the core and back; checks both directions.
template <class AppT, class CoreT>
void cross(const AppT& value, const std::string& what) {
    SCOPED_TRACE(what);
    app::CoreBufferWriter writer;
    app::Codec<AppT>::write(value, writer);
    const app::Data written = writer.bytes();

    auto at_core = core::lift<CoreT>(app::Codec<AppT>::lower(value));
    ASSERT_TRUE(at_core) << at_core.error().text;
    const orbenvaile::Bytes rewritten = core::encode(*at_core);
    EXPECT_EQ(app::Data(rewritten.begin(), rewritten.end()), written);

    const AppT back = app::Codec<AppT>::lift(core::lower(*at_core));
    EXPECT_EQ(back, value);
    EXPECT_EQ(app::hashValue(back), app::hashValue(value));
}

app::DeviceRecord device() { return {"uid-1", "ann@example.com", app::Data(65, 4)}; }

std::vector<app::HostEvent> host_events() {
    using E = app::HostEvent;
    const app::ViewerInfo viewer{.session = 9, .remoteAddress = "10.0.0.2 (relay)", .protocol = app::ProtocolVersion::v3,
                                 .device = device(), .isOwner = true, .guestName = std::nullopt, .invited = false,
                                 .approvedByPerson = true, .browser = false, .requestedDisplay = 2, .width = 1440,
                                 .height = 900, .audio = true, .usesRelay = true, .viewerBuild = "1.2", .sharesClipboard = false,
                                 .receivesFiles = true, .isCall = false, .takesCamera = false, .draws = true, .datagramSize = 1100};
    return {
        E{E::log{"listening on 0.0.0.0:47800"}},
        E{E::approvalRequested{{7, "Zoë", "10.0.0.3", 30, app::ApprovalAccount{"z@example.com", std::nullopt, "ab12", "uid-2", false},
                                false, true, false, true}}},
        E{E::approvalResolved{7, app::ApprovalOutcome::withdrawn}},
        E{E::verifyAccount{{12, "uid-3", app::Data(65, 4), app::Data(64, 1), {1, 2, 3}, "token", "10.0.0.4"}}},
        E{E::registerDevice{device()}},
        E{E::missedCall{"Ann", "10.0.0.5"}},
        E{E::invitationUsed{{0xDE, 0xAD}}},
        E{E::viewerReady{viewer}},
        E{E::viewerClosed{9, "viewer left"}},
        E{E::input{9, app::InputEvent{app::InputEvent::pointer{app::PointerPhase::down, app::MouseButton::right, 0.25, -0.0, 2, 0x120000}}}},
        E{E::clipboard{9, "copied \xE2\x9C\x93"}},
        E{E::resize{9, 1280, 720}},
        E{E::audioState{9, {true, std::nullopt, false}}},
        E{E::audio{9, {1, 65535, 123456, {0xF8, 0xFF}}}},
        E{E::cameraFrame{9, {2, 17, {0, 0, 0, 1}, true, 99}}},
        E{E::cameraState{9, true}},
        E{E::share{9, {47801, app::Data{5}, "Ann's Mac", std::nullopt, app::Data(65, 4)}}},
        E{E::draw{9, {3, {{0.1, 0.2}, {1.0, 0.0}}, true}}},
        E{E::fileReceived{9, "/Users/ann/Downloads/a.txt"}},
        E{E::fileFailed{9, "disk full"}},
        E{E::codecs{9, {"hevc", "h264"}}},
        E{E::callAdd{9, "uid-4", "Bob"}},
        E{E::videoPaused{9, true}},
        E{E::watchLoad{false}},
        E{E::relayRegistered{{"relay.example.com", 3478}}},
        E{E::curtain{9, true}},
    };
}

std::vector<app::ViewerEvent> viewer_events() {
    using E = app::ViewerEvent;
    return {
        E{E::state{app::ViewerState{app::ViewerState::reconnecting{"network changed", 2000, app::CloseKind::hostGone}}}},
        E{E::displays{{{1, 2560, 1440, true}, {2, 1920, 1080, false}}}},
        E{E::stream{{1, 1280, 720, 2560, 1440, std::nullopt}}},
        E{E::audioState{{std::nullopt, true, true}}},
        E{E::path{"udpRelay"}},
        E{E::clipboard{""}},
        E{E::controlStatus{{true, std::nullopt, false, std::nullopt, true}}},
        E{E::load{{0.5, 1.0, 0, 1e12, 0.0, std::nullopt, 12.5}}},
        E{E::file{{4, "folder.zip", 100, 200, "folder 2.zip", std::nullopt}}},
        E{E::passwordNeeded{true}},
        E{E::curtain{false, "not allowed"}},
        E{E::cameraState{3, true, "Bob"}},
        E{E::log{"reconnecting in 2 s"}},
    };
}

TEST(BoundaryRoundTrip, EveryHostEventCase) {
    std::set<std::size_t> cases;
    for (const app::HostEvent& e : host_events()) {
        cases.insert(e.value.index());
        cross<app::HostEvent, core::HostEvent>(e, "HostEvent case " + std::to_string(e.value.index() + 1));
    }
    EXPECT_EQ(cases.size(), std::variant_size_v<decltype(app::HostEvent::value)>);
}

TEST(BoundaryRoundTrip, EveryViewerEventCase) {
    std::set<std::size_t> cases;
    for (const app::ViewerEvent& e : viewer_events()) {
        cases.insert(e.value.index());
        cross<app::ViewerEvent, core::ViewerEvent>(e, "ViewerEvent case " + std::to_string(e.value.index() + 1));
    }
    EXPECT_EQ(cases.size(), std::variant_size_v<decltype(app::ViewerEvent::value)>);
}

TEST(BoundaryRoundTrip, OptionsAndRecordsWithNestedValues) {
    app::HostOptions host = app::HostOptions::init("0.0.0.0:47800", "0.0.0.0:0");
    host.rendezvous = app::RendezvousOptions{{"relay", 3478}, app::Data(32, 7), "uid-1"};
    host.relays = {{"relay", 3478}};
    cross<app::HostOptions, core::HostOptions>(host, "HostOptions");

    app::ViewerOptions viewer = app::ViewerOptions::init("", 47800, app::Data(32, 1),
                                                         app::ViewerCredential{app::ViewerCredential::guest{"Ann", "123-456"}}, 800, 600);
    viewer.fallback = app::RelayEndpoint{"relay", 3478};
    viewer.wantsCursor = true;
    cross<app::ViewerOptions, core::ViewerOptions>(viewer, "ViewerOptions");

    const app::MacRecord mac{"id", "owner", std::nullopt, "Mac", "10.0.0.2", 47800, app::Data(65, 4), "1.0", true, 1700000000000,
                             "call", false, false, true, true, true};
    const app::DirectorySnapshot snapshot{{mac}, {{"t", "Team", {{"u", "e", std::nullopt, "e", true}}, {"id"}}}, {mac},
                                          {{"g", "Group", std::nullopt}},
                                          {{"id", true, "u", "Mac", std::nullopt, "Mac", "1.0", true, false, false, false, true, mac}},
                                          {{"p", "owner", "Phone", 47801, app::Data(65, 4), std::nullopt, std::nullopt}}};
    cross<app::DirectorySnapshot, core::DirectorySnapshot>(snapshot, "DirectorySnapshot");

    const app::CallHistoryRecord missed{"id", app::CallDirection::incoming, "Ann", "call", "", 1, 2, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "missed"};
    cross<app::CallHistoryRecord, core::CallHistoryRecord>(missed, "missed call");

    using CE = app::CallMachineEvent;
    const std::vector<CE> events = {CE{CE::stopRinging{}}, CE{CE::missed{{"u", "Ann"}, -1}},
                                    CE{CE::inviteEnded{{"u", "Ann"}, app::CallEndReason::notDisturbed}}};
    cross<std::vector<CE>, std::vector<core::CallMachineEvent>>(events, "call machine events");
    cross<app::AccountError, core::AccountError>(app::AccountError{app::AccountError::SoleAdmin{{"A", "B"}}}, "SoleAdmin");
}

}  // namespace
