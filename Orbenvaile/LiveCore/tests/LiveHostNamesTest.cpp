// The names the host side shows for its viewers: on each card (and its tooltips), in the request
// window, on the banner that says who controls this Mac and in a call, as the directory's teams
// give them, read after read.
#include <algorithm>

#include "HostedFixture.hpp"

namespace Orbenvaile::live {
namespace {

struct LiveHostNamesTest : HostedFixture {
    // A colleague proved by the key of its device, without a verified e-mail.
    static ViewerInfo colleague(std::uint64_t session, std::string uid) {
        ViewerInfo info = viewer(session);
        info.device = DeviceRecord{std::move(uid), std::nullopt, {4, static_cast<std::uint8_t>(session)}};
        return info;
    }
    // Its request to watch: the engine names it by its id.
    static ApprovalRequest request(std::uint64_t id, const std::string& uid) {
        return ApprovalRequest{.id = id,
                               .name = "Account " + uid.substr(0, 8),
                               .address = "192.0.2.9:5000",
                               .account = ApprovalAccount{.deviceId = "dev-" + uid, .uid = uid}};
    }
    std::vector<Watcher> watchers() const { return std::get<events::Hosting>(emitted.back()).snapshot.watchers; }
    std::optional<std::string> shownFor(std::uint64_t session) const {
        for (const auto& w : watchers())
            if (w.id == std::to_string(session)) return w.name;
        return std::nullopt;
    }
    // The name the banner that says who controls this Mac takes: the controlling watcher's.
    std::optional<std::string> controller() const {
        for (const auto& w : watchers())
            if (w.isControlling) return w.name;
        return std::nullopt;
    }
    std::size_t hostingEvents() const {
        return static_cast<std::size_t>(std::count_if(emitted.begin(), emitted.end(), [](const CoreEvent& e) {
            return std::holds_alternative<events::Hosting>(e);
        }));
    }
    // The viewer of `session` takes control: its first input opens it.
    void controls(LiveHost& h, std::uint64_t session) {
        h.handle(inputFrom(session, InputEvent::Key{1, true, false, 0}));
        clock.runPending();
        ASSERT_TRUE(h.hosted.at(session).controlOpen);
    }
};

// Cy's viewer comes before the first read that names him. Each later read names his card afresh,
// for as long as he watches and controls; a guest and a verified e-mail keep their own words.
TEST_F(LiveHostNamesTest, ACardIsNamedAfreshByEachReadOfTheDirectory) {
    auto h = start();
    ready(*h, colleague(4, "u-cy-123"));
    ViewerInfo guest = viewer(5);
    guest.guestName = "Visitor";
    ready(*h, guest);
    ViewerInfo verified = viewer(6);
    verified.device = DeviceRecord{"u-bo", "bo@example.com", {4, 6}};
    ready(*h, verified);
    controls(*h, 4);
    ASSERT_EQ(shownFor(4), "Account u-cy-123");

    struct Step {
        const char* name;
        std::map<std::string, std::string> read;  // the teams' names of that read, by account id
        std::string cy;
        bool published;
    };
    const Step steps[] = {
        {"a read that names Cy", {{"u-cy-123", "cy@example.com"}, {"u-bo", "Bo Berg"}}, "cy@example.com", true},
        {"the same read again", {{"u-cy-123", "cy@example.com"}, {"u-bo", "Bo Berg"}}, "cy@example.com", false},
        {"a read that names him otherwise", {{"u-cy-123", "Cy Ray"}}, "Cy Ray", true},
        {"a read that no longer names him: his id, as a viewer arriving now", {}, "Account u-cy-123", true},
        {"named again", {{"u-cy-123", "cy@example.com"}}, "cy@example.com", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        teamNames = s.read;
        const auto before = hostingEvents();
        h->directoryRead();
        EXPECT_EQ(h->hosted.at(4).name, s.cy);
        EXPECT_EQ(hostingEvents(), before + (s.published ? 1 : 0));
        EXPECT_EQ(shownFor(4), s.cy);
        EXPECT_EQ(controller(), s.cy);
        EXPECT_EQ(shownFor(5), "Visitor");
        EXPECT_EQ(shownFor(6), "bo@example.com");
        EXPECT_EQ(watchers().size(), 3u);
    }
    EXPECT_TRUE(h->hosted.at(4).controlOpen) << "a new name changes nothing else";
}

// A call's viewer is the call side's to name: a read leaves it alone.
TEST_F(LiveHostNamesTest, AReadLeavesACallsViewerToTheCallSide) {
    auto h = start();
    ready(*h, colleague(4, "u-cy-123"));
    auto& shared = h->hosted[8];
    shared.session = 8;
    shared.isCall = true;
    shared.info = colleague(8, "u-cy-123");
    shared.info.isCall = true;
    shared.name = "Cy in the call";
    teamNames = {{"u-cy-123", "cy@example.com"}};
    h->directoryRead();
    EXPECT_EQ(h->hosted.at(4).name, "cy@example.com");
    EXPECT_EQ(h->hosted.at(8).name, "Cy in the call");
}

// Anyone in the team writes its entries: an e-mail or name from there is cleaned as a guest's name
// is wherever it is shown.
TEST_F(LiveHostNamesTest, ATeamsEntryIsShownCleanedOnCardRequestBannerAndCall) {
    const std::string longAddress = "firstname.lastname@engineering.example.com";
    const std::string a300(300, 'a');
    const struct {
        const char* name;
        std::string entry;
        std::string shown;
    } rows[] = {
        {"control characters", "cy\x07@exa\x1bmple.com\x7f", "cy@example.com"},
        {"a right-to-left override", "\xE2\x80\xAEmoc.elpmaxe@yc", "moc.elpmaxe@yc"},
        {"isolates and marks", "\xE2\x81\xA6" "Cy\xE2\x80\x8F Ray\xE2\x81\xA9", "Cy Ray"},
        {"line breaks and tabs", "Cy\nRay\r\n\tAdmin", "Cy Ray Admin"},
        {"quotes and angle brackets", "\"Cy\" <cy@example.com>", "Cy cy@example.com"},
        {"a long e-mail stays whole", longAddress, longAddress},
        {"over-long: its first 254 characters", a300, a300.substr(0, 254)},
        {"nothing left to show: its id", "\xE2\x80\xAE\x01\n", "Account u-cy-123"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        emitted.clear();
        calls.hooks.clear();
        teamNames = {{"u-cy-123", r.entry}};
        auto h = start();
        EXPECT_EQ(h->prompt(request(3, "u-cy-123")).caller.name, r.shown) << "request window";
        ready(*h, colleague(4, "u-cy-123"));
        controls(*h, 4);
        EXPECT_EQ(shownFor(4), r.shown) << "card";
        EXPECT_EQ(controller(), r.shown) << "banner";
        h->handle(HostEvent::viewerReady{{.session = 7, .device = DeviceRecord{"u-cy-123", std::nullopt, {4, 7}}, .isCall = true}});
        ASSERT_FALSE(calls.hooks.empty());
        EXPECT_EQ(calls.hooks.back(), "joinCallSession 7 " + r.shown) << "call";

        // Named first by its id, then by a read.
        teamNames.clear();
        auto later = start();
        ready(*later, colleague(4, "u-cy-123"));
        teamNames = {{"u-cy-123", r.entry}};
        later->directoryRead();
        EXPECT_EQ(later->hosted.at(4).name, r.shown) << "card after a read";
    }
}

}  // namespace
}  // namespace Orbenvaile::live
