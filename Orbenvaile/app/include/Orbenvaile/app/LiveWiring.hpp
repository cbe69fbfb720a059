// The live parts of the running application, made at start-up before the facade and kept longer
// than it: the renderer and the drawing overlay, the clipboard, this device's key and secret
// store, the engine factories, the session media and canvases, and on them the facade's sides,
// each built complete: the account side, the host side, the viewing side and the call side.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/LiveCore/EngineHosts.hpp"
#include "Orbenvaile/LiveCore/EngineViewers.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveRenderer/AnnotationOverlay.hpp"
#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "OrbenvaileEngine/platform/SecretStore.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileMedia/CameraSource.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "dispatch/WeakOwner.hpp"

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
        shell::WindowRegistry& registry;
        std::optional<std::string> build;
        // The backend settings: every side takes the relay they name (and calls the push address).
        LiveConfig backend;
        // The secret store's folder and service, where this device's key lives (the account side
        // reads the same); no folder keeps secrets in memory for this run.
        std::optional<std::filesystem::path> secretsRoot;
        std::string secretService = "orbenvaile";
        // The store chosen at start for that service; when given, it takes the folder's place.
        std::shared_ptr<OrbenvaileEngine::platform::SecretStore> secrets;
        // The control service's client, held weakly.
        std::weak_ptr<HelperClient> helper;
        // The account side's own parts; its hooks into the other sides are made here.
        LiveAccount::Deps account;
        // The account engine as the host side and viewing use it; none: viewing finds no Mac and
        // every account check is refused. It outlives the wiring.
        AccountEngineApi* hostAccount = nullptr;
        OrbenvaileEngine::platform::UserDefaults& defaults;
        // Calls: the account engine as the call side uses it (none: no history, no ring pushes).
        calls::AccountApi* callAccount = nullptr;
        OrbenvaileMedia::CameraSource* cameras = nullptr;  // none: calls without a camera
        // Plays one of the desktop's named sounds once; none: silent.
        std::function<void(const std::string& name)> playSound = {};
        // What the end-to-end build changes in the viewing side before it is made; none otherwise.
        std::function<LiveViewing::Deps(LiveViewing::Deps)> prepareViewing = {};
    };

    explicit LiveWiring(Platform platform);
    ~LiveWiring();
    LiveWiring(const LiveWiring&) = delete;
    LiveWiring& operator=(const LiveWiring&) = delete;

    // The sides, for the facade.
    LiveCore::Sides sides();
    LiveAccount& account();

    LiveRenderer& renderer() { return renderer_; }
    // The canvas of viewing session `id`; none while it has none.
    QWidget* canvas(const std::string& id);
    // A new preview of the display the share settings name, capturing until it leaves its window;
    // none without screens to list. The caller owns it.
    QWidget* preview();
    AnnotationOverlay& overlay() { return *overlay_; }
    ViewerEngineFactory& viewerEngines();
    ViewerScreens& viewerScreens();
    // This device's key; none when it could not be loaded or made.
    const std::shared_ptr<OrbenvaileEngine::Signer>& identity() const { return identity_; }

private:
    struct Parts;
    void loadIdentity(const Platform& p);
    dispatch::Executor& main_;
    dispatch::ExecutorFactory& executors_;
    OrbenvaileMedia::ScreenSource* const screens_;
    LiveRenderer renderer_;
    std::unique_ptr<AnnotationOverlay> overlay_;
    std::shared_ptr<OrbenvaileEngine::SecretStore> secrets_;
    std::shared_ptr<OrbenvaileEngine::Signer> identity_;
    // Before the parts: the faces' late pictures check it, on the main thread.
    dispatch::WeakOwner owner_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace Orbenvaile::live
