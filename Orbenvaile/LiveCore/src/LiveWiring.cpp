#include "Orbenvaile/LiveCore/LiveWiring.hpp"

#include <QImage>
#include <QStandardPaths>
#include <cstring>

#include "Orbenvaile/LiveCore/AccountDirectory.hpp"
#include "Orbenvaile/LiveCore/AccountViewing.hpp"
#include "Orbenvaile/LiveCore/CallHostSide.hpp"
#include "Orbenvaile/LiveCore/CallViewerSide.hpp"
#include "Orbenvaile/calls/LiveHostCalls.hpp"
#include "Orbenvaile/calls/PipelineMedia.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "Orbenvaile/platform/QtPasteboard.hpp"
#include "OrbenvaileEngine/platform/CoreSecretStore.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileStreaming/AudioWiring.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

// The host side's call hooks: none until the call side is made, then the call side's.
class SwitchedCallSide final : public CallSide {
public:
    CallSide* target = &none;
    void reset() { target = &none; }

    void incomingCallRequest(const ApprovalRequest& r) override { target->incomingCallRequest(r); }
    void callRequestResolved(std::uint64_t id, ApprovalOutcome o) override { target->callRequestResolved(id, o); }
    bool callHasPendingRequest(const std::string& a) override { return target->callHasPendingRequest(a); }
    void recordMissedCall(const std::string& from, const std::string& name, std::int64_t at) override {
        target->recordMissedCall(from, name, at);
    }
    void receiveCameraFrame(const std::string& k, const std::vector<std::uint8_t>& f, bool key) override {
        target->receiveCameraFrame(k, f, key);
    }
    std::optional<std::string> cameraName(std::uint64_t s) override { return target->cameraName(s); }
    void remoteCameraChanged(const std::string& k, bool on, const std::string& n) override {
        target->remoteCameraChanged(k, on, n);
    }
    void handleCallShare(std::uint64_t s, const ShareInfo& share) override { target->handleCallShare(s, share); }
    void callAddRequested(std::uint64_t s, const std::string& uid, const std::string& n) override {
        target->callAddRequested(s, uid, n);
    }
    void joinCallSession(const ViewerInfo& v, const std::string& n) override { target->joinCallSession(v, n); }
    bool callSessionClosed(std::uint64_t s) override { return target->callSessionClosed(s); }

private:
    CallSide none;
};

// A picture of the call's camera faces as the renderer draws it.
QImage faceImage(const OrbenvaileMedia::RgbImage& image) {
    QImage out(image.width, image.height, QImage::Format_RGB888);
    const auto row = static_cast<std::size_t>(image.width) * 3;
    if (image.pixels.size() < row * static_cast<std::size_t>(image.height)) return {};
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(y), image.pixels.data() + row * static_cast<std::size_t>(y), row);
    return out;
}

}  // namespace

struct LiveWiring::Parts {
    explicit Parts(AppContext& context) : drain{context} {}
    OrbenvaileMedia::ffmpeg::FfmpegVideoBackends backends;
    platform::QtPasteboard pasteboard;
    SwitchedCallSide hostCalls;
    // The call side, when the account side is there; made after the host and viewer sides.
    std::unique_ptr<CallHostSide> callHost;
    std::unique_ptr<CallViewerSide> callViewers;
    std::unique_ptr<AccountDirectory> directory;
    std::unique_ptr<calls::PipelineMedia> callMedia;
    calls::CoreMachines machines;
    std::unique_ptr<calls::CallDriver> driver;
    std::unique_ptr<calls::LiveHostCalls> driverHooks;
    std::unique_ptr<EngineViewerFactory> viewerEngines;
    std::unique_ptr<RendererViewerScreens> screens;
    std::unique_ptr<EngineHostFactory> hostEngines;
    std::unique_ptr<EnginePasswords> passwords;
    std::unique_ptr<CaptureHostMedia> media;
    std::shared_ptr<HelperControlService> control;
    // Last: the work posted to the live executors has run before what it uses goes.
    struct Drain {
        AppContext& context;
        ~Drain() {
            dispatch::Executor* const live[] = {&context.liveWork, &context.liveUtility, &context.captureWaiter,
                                                &context.callCamera};
            for (auto* e : live) e->runSync([] {});
        }
    } drain;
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

LiveWiring::LiveWiring(LiveCore& core, Platform p) : core_(core), parts_(std::make_unique<Parts>(p.context)) {
    auto& c = p.context;
    overlay_ = std::make_unique<AnnotationOverlay>(c.main, c.clock, &AnnotationOverlay::xrandrBounds, p.registry);

    // This device's key lives in the secret store; without a store it lasts for this run.
    try {
        if (p.secrets) {
            secrets_ = std::make_shared<OrbenvaileEngine::platform::CoreSecretStore>(p.secrets);
        } else if (p.secretsRoot) {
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
        std::make_unique<RendererViewerScreens>(renderer_, parts_->backends, p.audio, c.executors, c.clock);
    parts_->hostEngines = std::make_unique<EngineHostFactory>(identity, [this] { return secrets_; });

    LiveHost::Deps host{.main = c.main,
                        .clock = c.clock,
                        .engines = *parts_->hostEngines,
                        .pasteboard = parts_->pasteboard,
                        .calls = parts_->hostCalls};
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
    host.worker = &c.liveWork;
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
            OrbenvaileMedia::HostPipeline::Environment{parts_->backends, c.clock, c.executors, c.liveUtility,
                                                       OrbenvaileStreaming::opusSoundEncoders()},
            c.captureWaiter);
        host.media = parts_->media.get();
    }
    parts_->control = std::make_shared<HelperControlService>(p.helper);
    host.control = parts_->control;
    host.account = p.hostAccount;
    if (shell::WindowRegistry* registry = p.registry) host.appWindows = [registry] { return appWindowsOf(*registry); };
    core_.startHostSide(std::move(host), hostConfig);
    core_.host()->hasIdentity = static_cast<bool>(identity_);

    LiveCore::ViewingParts viewing{
        .main = c.main, .clock = c.clock, .engines = *parts_->viewerEngines, .screens = *parts_->screens};
    viewing.config.build = p.build;
    viewing.log = log;
    if (p.account && p.defaults) viewFromAccount(viewing, *p.account, p.hostAccount, *p.defaults);
    core_.startViewing(std::move(viewing));

    if (p.account && p.defaults && core_.host() && core_.viewing()) startCalls(p);
}

void LiveWiring::startCalls(const Platform& p) {
    auto& parts = *parts_;
    parts.callHost = std::make_unique<CallHostSide>(*core_.host());
    parts.callViewers = std::make_unique<CallViewerSide>(*core_.viewing());
    LiveCore* core = &core_;
    parts.directory = std::make_unique<AccountDirectory>(*p.account, p.hostAccount, *p.defaults,
                                                         [core] { return core->shareSettings().framesPerSecond; });
    // Faces are drawn on the main thread; a late picture for a face that is gone makes a new one.
    dispatch::Executor* main = &p.context.main;
    LiveRenderer* renderer = &renderer_;
    std::weak_ptr<bool> alive = alive_;
    calls::PipelineMedia::Deps media{
        .graph = p.audio ? std::make_shared<OrbenvaileMedia::AudioGraph>(p.audio) : nullptr,
        .executors = p.context.executors,
        .clock = p.context.clock};
    media.backends = &parts.backends;
    media.cameras = p.cameras;
    media.face = [main, renderer, alive](const std::string& key, const OrbenvaileMedia::RgbImage& image) {
        main->post([renderer, alive, key, picture = faceImage(image)] {
            if (alive.expired()) return;
            if (auto* face = renderer->face(key)) face->setImage(picture);
        });
    };
    media.clearFace = [main, renderer, alive](const std::string& key) {
        main->post([renderer, alive, key] {
            if (!alive.expired()) renderer->clearFace(key);
        });
    };
    media.clearAllFaces = [main, renderer, alive] {
        main->post([renderer, alive] {
            if (!alive.expired()) renderer->clearAllFaces();
        });
    };
    parts.callMedia = std::make_unique<calls::PipelineMedia>(std::move(media));

    calls::CallDriver::Deps deps{.main = p.context.main,
                                 .clock = p.context.clock,
                                 .machines = parts.machines,
                                 .host = *parts.callHost,
                                 .viewers = *parts.callViewers,
                                 .directory = *parts.directory,
                                 .account = p.callAccount,
                                 .media = *parts.callMedia,
                                 .config = p.callConfig,
                                 .emit = core_.eventSink(),
                                 .log = log,
                                 .cameraQueue = &p.context.callCamera};
    parts.driver = std::make_unique<calls::CallDriver>(std::move(deps));
    parts.driverHooks = std::make_unique<calls::LiveHostCalls>(*parts.driver);
    core_.viewing()->setCallHooks(callHooks(*parts.driver));
    parts.hostCalls.target = parts.driverHooks.get();
    core_.setCalls(parts.driver.get());
}

LiveWiring::~LiveWiring() {
    *alive_ = false;
    if (parts_->driver) {
        core_.setCalls(nullptr);
        if (core_.viewing()) core_.viewing()->setCallHooks({});
        parts_->hostCalls.reset();
        parts_->driverHooks.reset();
        parts_->driver.reset();
    }
    core_.endLive();
}

calls::CallDriver* LiveWiring::calls() {
    return parts_->driver.get();
}

QWidget* LiveWiring::canvas(const std::string& id) {
    const auto it = renderer_.canvases.find(id);
    return it == renderer_.canvases.end() ? nullptr : it->second.data();
}

ViewerEngineFactory& LiveWiring::viewerEngines() {
    return *parts_->viewerEngines;
}
ViewerScreens& LiveWiring::viewerScreens() {
    return *parts_->screens;
}

}  // namespace Orbenvaile::live
