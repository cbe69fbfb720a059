// The live parts of the running application, made at start-up after the facade and kept as long
// as it: the renderer and the drawing overlay, the clipboard, this device's key and secret store,
// the engine factories, the session media and canvases, and the facade's host and viewer sides on
// them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/LiveCore/EngineHosts.hpp"
#include "Orbenvaile/LiveCore/EngineViewers.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveRenderer/AnnotationOverlay.hpp"
#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "Orbenvaile/platform/Pasteboard.hpp"
#include "OrbenvaileEngine/platform/SecretStore.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileMedia/CameraSource.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"

namespace Orbenvaile {
class HelperClient;
}

namespace Orbenvaile::live {

// The registry's windows as the host side sees them.
std::vector<AppWindow> appWindowsOf(const shell::WindowRegistry& registry);

class LiveWiring {
public:
    struct Platform {
        // The program's threads; the live parts work on its live executors.
        AppContext& context;
        std::shared_ptr<OrbenvaileMedia::AudioEngine> audio;  // none without a sound system
        OrbenvaileMedia::ScreenSource* screens = nullptr;     // none without screens to list
        shell::WindowRegistry* registry = nullptr;
        std::optional<std::string> build;
        // The secret store's folder and service, where this device's key lives (the account side
        // reads the same); no folder keeps secrets in memory for this run.
        std::optional<std::filesystem::path> secretsRoot;
        std::string secretService = "orbenvaile";
        // The store chosen at start for that service; when given, it takes the folder's place.
        std::shared_ptr<OrbenvaileEngine::platform::SecretStore> secrets;
        // The control service's client, held weakly.
        std::weak_ptr<HelperClient> helper;
        // The account side and the account engine as the host side uses it; none: viewing finds no
        // Mac and every account check is refused. Both outlive the wiring.
        LiveAccount* account = nullptr;
        AccountEngineApi* hostAccount = nullptr;
        OrbenvaileEngine::platform::UserDefaults* defaults = nullptr;
        // Calls: the account engine as the call side uses it (none: no history, no ring pushes) and
        // the backend settings it reads. Calls run only with the account side and its defaults.
        calls::AccountApi* callAccount = nullptr;
        calls::CallConfig callConfig;
        OrbenvaileMedia::CameraSource* cameras = nullptr;  // none: calls without a camera
    };

    LiveWiring(LiveCore& core, Platform platform);
    ~LiveWiring();
    LiveWiring(const LiveWiring&) = delete;
    LiveWiring& operator=(const LiveWiring&) = delete;

    LiveRenderer& renderer() { return renderer_; }
    // The canvas of viewing session `id`; none while it has none.
    QWidget* canvas(const std::string& id);
    AnnotationOverlay& overlay() { return *overlay_; }
    ViewerEngineFactory& viewerEngines();
    ViewerScreens& viewerScreens();
    // The call side; none without the account side.
    calls::CallDriver* calls();
    // This device's key; none when it could not be loaded or made.
    const std::shared_ptr<OrbenvaileEngine::Signer>& identity() const { return identity_; }

private:
    struct Parts;
    void startCalls(const Platform& p);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    LiveCore& core_;
    LiveRenderer renderer_;
    std::unique_ptr<AnnotationOverlay> overlay_;
    std::shared_ptr<OrbenvaileEngine::SecretStore> secrets_;
    std::shared_ptr<OrbenvaileEngine::Signer> identity_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace Orbenvaile::live
