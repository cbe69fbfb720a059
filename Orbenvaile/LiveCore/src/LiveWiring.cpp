#include "Orbenvaile/LiveCore/LiveWiring.hpp"

#include <QStandardPaths>

#include "Orbenvaile/LiveCore/AccountViewing.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "Orbenvaile/platform/QtPasteboard.hpp"
#include "OrbenvaileEngine/platform/CoreSecretStore.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileStreaming/AudioWiring.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

struct LiveWiring::Parts {
    OrbenvaileMedia::ffmpeg::FfmpegVideoBackends backends;
    platform::QtPasteboard pasteboard;
    CallSide noCalls;  // until calls exist: call requests denied, every hook as with no call
    std::unique_ptr<EngineViewerFactory> viewerEngines;
    std::unique_ptr<RendererViewerScreens> screens;
    std::unique_ptr<EngineHostFactory> hostEngines;
    std::unique_ptr<EnginePasswords> passwords;
    std::unique_ptr<CaptureHostMedia> media;
    std::shared_ptr<HelperControlService> control;
    // Last: their threads end before what their work uses goes.
    dispatch::SerialExecutor worker{dispatch::QueueName::fromLabel("orbenvaile.live.work")};
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.live.utility")};
    dispatch::SerialExecutor waiter{dispatch::QueueName::fromLabel("orbenvaile.live.capture-waiter")};
};

namespace {

void log(const std::string& line) {
    LiveLog::shared().write(line);
}

}  // namespace

std::vector<AppWindow> appWindowsOf(const shell::WindowRegistry& registry) {
    std::vector<AppWindow> out;
    for (const auto& w : registry.windows())
        out.push_back({w.xid, w.level, w.panel, w.ignoresMouse, w.identifier, w.visible});
    return out;
}

LiveWiring::LiveWiring(LiveCore& core, Platform p) : core_(core), parts_(std::make_unique<Parts>()) {
    overlay_ = std::make_unique<AnnotationOverlay>(p.main, p.clock, &AnnotationOverlay::xrandrBounds, p.registry);

    // This device's key lives in the secret store; without a store it lasts for this run.
    try {
        if (p.secretsRoot) {
            secrets_ = std::make_shared<OrbenvaileEngine::platform::CoreSecretStore>(
                std::make_shared<OrbenvaileEngine::platform::SecretFileStore>(*p.secretsRoot, p.secretService));
        } else {
            secrets_ = E::memorySecretStore();
        }
        identity_ = E::connectionIdentity(secrets_);
    } catch (const E::PlatformError& e) {
        log("this device's key: " + e.description());
    } catch (const std::exception& e) {
        log(std::string("this device's key: ") + e.what());
    }

    auto identity = [this] { return identity_; };
    parts_->viewerEngines = std::make_unique<EngineViewerFactory>(identity);
    parts_->screens =
        std::make_unique<RendererViewerScreens>(renderer_, parts_->backends, p.audio, p.executors, p.clock);
    parts_->hostEngines = std::make_unique<EngineHostFactory>(identity, [this] { return secrets_; });

    LiveHost::Deps host{.main = p.main,
                        .clock = p.clock,
                        .engines = *parts_->hostEngines,
                        .pasteboard = parts_->pasteboard,
                        .calls = parts_->noCalls};
    host.log = log;
    OrbenvaileMedia::ScreenSource* screens = p.screens;
    host.displays = [screens] {
        std::vector<DisplayInfo> out;
        if (!screens) return out;
        for (const auto& d : OrbenvaileMedia::CaptureDisplay::all(*screens)) {
            out.push_back({d.id, d.pixelWidth, d.pixelHeight, d.isMain});
        }
        return out;
    };
    host.downloadFolder = []() -> std::optional<std::string> {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty()) return std::nullopt;
        return folder.toStdString();
    };
    host.mainDisplay = [screens] { return screens ? screens->displays().mainDisplay : 0u; };
    AnnotationOverlay* overlay = overlay_.get();
    host.draw = [overlay](const host::Draw& d, std::uint32_t display) {
        std::vector<AnnotationLines::Point> points;
        for (const auto& pt : d.points) points.push_back({pt.x, pt.y});
        overlay->show(d.session, d.stroke, points, d.end, display);
    };
    host.closeOverlay = [overlay] { overlay->close(); };
    host.worker = &parts_->worker;
    parts_->passwords = std::make_unique<EnginePasswords>([this] { return secrets_; });
    host.passwords = parts_->passwords.get();
    EnginePasswords* passwords = parts_->passwords.get();
    host.passwordFlags = [passwords]() -> std::pair<bool, bool> {
        return {passwords->ownDevicesPasswordIsSet(), passwords->curtainPasswordIsSet()};
    };
    LiveHost::Config hostConfig;
    hostConfig.build = p.build;
    if (screens) {
        parts_->media = std::make_unique<CaptureHostMedia>(
            *screens,
            OrbenvaileMedia::HostPipeline::Environment{parts_->backends, p.clock, p.executors, parts_->utility,
                                                       OrbenvaileStreaming::opusSoundEncoders()},
            parts_->waiter);
        host.media = parts_->media.get();
    }
    parts_->control = std::make_shared<HelperControlService>(p.helper);
    host.control = parts_->control;
    host.account = p.hostAccount;
    if (shell::WindowRegistry* registry = p.registry) host.appWindows = [registry] { return appWindowsOf(*registry); };
    core_.startHostSide(std::move(host), hostConfig);
    core_.host()->hasIdentity = static_cast<bool>(identity_);

    LiveCore::ViewingParts viewing{
        .main = p.main, .clock = p.clock, .engines = *parts_->viewerEngines, .screens = *parts_->screens};
    viewing.config.build = p.build;
    viewing.log = log;
    if (p.account && p.defaults) viewFromAccount(viewing, *p.account, p.hostAccount, *p.defaults);
    core_.startViewing(std::move(viewing));
}

LiveWiring::~LiveWiring() {
    core_.endLive();
}

ViewerEngineFactory& LiveWiring::viewerEngines() {
    return *parts_->viewerEngines;
}
ViewerScreens& LiveWiring::viewerScreens() {
    return *parts_->screens;
}

}  // namespace Orbenvaile::live
