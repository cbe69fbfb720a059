// The application's host engine on loopback, letting in every guest that knows its code, and
// optionally a scripted viewer machine that comes in as such a guest and can decode only the given
// codecs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "scripted_viewer.hpp"

namespace OrbenvaileStreaming::testing {

// Approves every request with control and keeps what a test waits for.
class HostEvents final : public OrbenvaileEngine::HostListener {
public:
    void onEvent(const OrbenvaileEngine::HostEvent& event) override {
        using E = OrbenvaileEngine::HostEvent;
        if (const auto* a = std::get_if<E::approvalRequested>(&event.value)) {
            std::shared_ptr<OrbenvaileEngine::HostEngine> h;
            {
                std::lock_guard guard(mutex);
                h = host.lock();
            }
            if (h) h->approve(a->request.id, true);
        }
        std::lock_guard guard(mutex);
        if (const auto* r = std::get_if<E::viewerReady>(&event.value)) session = r->viewer.session;
        if (const auto* c = std::get_if<E::codecs>(&event.value)) decoders = c->decoders;
        if (const auto* c = std::get_if<E::viewerClosed>(&event.value)) closed = c->reason;
    }
    std::mutex mutex;
    std::weak_ptr<OrbenvaileEngine::HostEngine> host;
    std::optional<std::uint64_t> session;
    std::optional<std::vector<std::string>> decoders;
    std::optional<std::string> closed;
};

struct LoopbackHost {
    std::shared_ptr<OrbenvaileEngine::Signer> signer = OrbenvaileEngine::softwareSigner();
    std::shared_ptr<HostEvents> events = std::make_shared<HostEvents>();
    std::shared_ptr<OrbenvaileEngine::HostEngine> host;
    std::unique_ptr<orbenvaile::client::test::ScriptedViewer> viewer;

    LoopbackHost() {
        host = OrbenvaileEngine::HostEngine::start(OrbenvaileEngine::HostOptions::init("127.0.0.1:0", "127.0.0.1:0"),
                                                   signer, OrbenvaileEngine::memorySecretStore(), events);
        std::lock_guard guard(events->mutex);
        events->host = host;
        host->setGuestCode(std::string("abcd-efgh"));
    }

    // The session once the guest is in and has told its decoders; none after about five seconds.
    std::optional<std::uint64_t> admitGuest(std::int64_t width, std::int64_t height, std::vector<std::string> decoders) {
        using namespace orbenvaile;
        session::ViewerSettings settings;
        settings.options.protocol = model::ProtocolVersion::Ov1;
        settings.options.host = "127.0.0.1";
        settings.options.control_port = host->controlPort();
        settings.options.trusted_host_key = signer->publicKey();
        settings.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
        settings.options.width = width;
        settings.options.height = height;
        settings.options.decoders = std::move(decoders);
        viewer = std::make_unique<client::test::ScriptedViewer>(std::move(settings));
        const bool in = viewer->run_until([&] {
            std::lock_guard guard(events->mutex);
            return events->session.has_value() && events->decoders.has_value();
        });
        std::lock_guard guard(events->mutex);
        return in ? events->session : std::nullopt;
    }

    // The session once a viewer is in and has told its decoders; none after ten seconds.
    std::optional<std::uint64_t> waitForViewer() {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard guard(events->mutex);
                if (events->session && events->decoders) return events->session;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // Stops the host and waits until the core has let its listener go: none of its threads is
    // left running. False when that did not happen within five seconds.
    bool stop() {
        host->stop();
        for (int i = 0; i < 500 && OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::HostListener>().size() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::HostListener>().size() == 0;
    }
};

}  // namespace OrbenvaileStreaming::testing
