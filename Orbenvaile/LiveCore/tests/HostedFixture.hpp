// The host side with viewers: fake capture and encoding, a fake control service and a list of
// our windows, on top of the host fixture.
#pragma once

#include "HostFixture.hpp"
#include "testing/live/FakeControlService.hpp"
#include "testing/live/FakeHostMedia.hpp"

namespace Orbenvaile::live {

struct HostedFixture : HostFixture {
    OrbenvaileLiveTesting::FakeHostMedia media;
    std::shared_ptr<OrbenvaileLiveTesting::FakeControlService> control =
        std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
    std::vector<AppWindow> windows;
    int overlayClosed = 0;
    // How the People list names accounts, by id.
    std::map<std::string, std::string> teamNames;

    // Hosting, with control allowed.
    std::unique_ptr<LiveHost> start() {
        LiveHost::Deps d = deps();
        d.media = &media;
        d.control = control;
        d.appWindows = [this] { return windows; };
        d.mainDisplay = [] { return 11u; };
        d.closeOverlay = [this] { ++overlayClosed; };
        d.teamName = [this](const std::string& uid) -> std::optional<std::string> {
            const auto it = teamNames.find(uid);
            return it == teamNames.end() ? std::nullopt : std::optional(it->second);
        };
        auto h = std::make_unique<LiveHost>(std::move(d), LiveHost::Config{});
        h->canControl = true;
        h->canCurtain = true;
        h->startHosting();
        return h;
    }
    OrbenvaileLiveTesting::FakeHostEngine& engine() { return *engines.last; }

    // A viewer of this screen, streaming once its 0.3 s have passed.
    void ready(LiveHost& h, ViewerInfo info, bool wait = true) {
        h.handle(HostEvent::viewerReady{std::move(info)});
        if (wait) clock.advance(LiveHost::streamDelay);
    }
    static ViewerInfo viewer(std::uint64_t session, bool owner = false) {
        return {.session = session, .isOwner = owner, .width = 1280, .height = 720};
    }
    std::vector<std::string> watcherIds() {
        std::vector<std::string> ids;
        for (auto it = emitted.rbegin(); it != emitted.rend(); ++it) {
            if (const auto* h = std::get_if<events::Hosting>(&*it)) {
                for (const auto& w : h->snapshot.watchers) ids.push_back(w.id);
                break;
            }
        }
        return ids;
    }
};

}  // namespace Orbenvaile::live
