#include <gtest/gtest.h>

#include "orbenvaile/session/host_machine.hpp"

namespace orbenvaile::session {
namespace {

// A hello that asks for everything a viewer can ask for.
wire::Hello asking_everything(std::optional<std::uint32_t> max_datagram_size = std::nullopt) {
    wire::Hello h;
    h.audio = h.clipboard = h.files = h.pauses_video = h.adaptive_rate = h.control_status = h.draw = h.call = h.camera =
        true;
    h.max_datagram_size = max_datagram_size;
    return h;
}

TEST(HostGrants, TheHellosAsksNarrowedByTheHost) {
    HostConfig offers_all;
    offers_all.audio = AudioConfig{};
    offers_all.takes_files = true;
    offers_all.camera = true;
    offers_all.sends_load = true;
    // As the engine builds a phone's settings: no files, no load.
    HostConfig calls_only = offers_all;
    calls_only.calls_only = true;
    calls_only.takes_files = false;
    calls_only.sends_load = false;
    HostConfig camera_no_audio;
    camera_no_audio.camera = true;

    const Admission own_device{.device = DeviceRecord{"uid", std::nullopt, Bytes(65, 4)}, .own_device = true};
    const Admission guest{.guest_name = "Ann", .guest_secret = "code"};
    const Admission invited{.guest_name = "Ann", .guest_secret = "inv", .invited = true};
    struct Case {
        const char* name;
        HostConfig config;
        wire::Hello hello;
        Protocol protocol;
        Admission admission;
        Grants grants;
    };
    const Case cases[] = {
        {.name = "own device on ov/1 gets all it asks",
         .config = offers_all,
         .hello = asking_everything(),
         .protocol = Protocol::Ov1,
         .admission = own_device,
         .grants = {.audio = true,
                    .clipboard = true,
                    .files = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .call = true,
                    .camera = true,
                    .system_load = true,
                    .datagram_size = 1200}},
        {.name = "own device on version 3: no camera, no datagram size",
         .config = offers_all,
         .hello = asking_everything(800),
         .protocol = Protocol::V3,
         .admission = own_device,
         .grants = {.audio = true,
                    .clipboard = true,
                    .files = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .call = true,
                    .system_load = true}},
        {.name = "a guest gets neither clipboard nor files",
         .config = offers_all,
         .hello = asking_everything(500),
         .protocol = Protocol::Ov1,
         .admission = guest,
         .grants = {.audio = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .call = true,
                    .camera = true,
                    .system_load = true,
                    .datagram_size = 576}},
        {.name = "an invited guest is no call, so no camera",
         .config = offers_all,
         .hello = asking_everything(1400),
         .protocol = Protocol::Ov1,
         .admission = invited,
         .grants = {.audio = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .system_load = true,
                    .datagram_size = 1200}},
        {.name = "a calls-only host takes no files and tells no load",
         .config = calls_only,
         .hello = asking_everything(900),
         .protocol = Protocol::Ov1,
         .admission = own_device,
         .grants = {.audio = true,
                    .clipboard = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .call = true,
                    .camera = true,
                    .datagram_size = 900}},
        {.name = "nothing offered, nothing asked",
         .config = {},
         .hello = {},
         .protocol = Protocol::Ov1,
         .admission = own_device,
         .grants = {.datagram_size = 1200}},
        {.name = "without audio no camera, even in a call",
         .config = camera_no_audio,
         .hello = asking_everything(),
         .protocol = Protocol::Ov1,
         .admission = own_device,
         .grants = {.clipboard = true,
                    .pauses_video = true,
                    .adaptive_rate = true,
                    .control_status = true,
                    .draw = true,
                    .call = true,
                    .datagram_size = 1200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_grants(c.config, c.hello, c.protocol, c.admission), c.grants) << c.name;
    }
}

}  // namespace
}  // namespace orbenvaile::session
