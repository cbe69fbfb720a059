#include "Orbenvaile/app/LiveWiring.hpp"

#include <QImage>
#include <QStandardPaths>
#include <cstring>

#include "Orbenvaile/LiveCore/BackendConfigs.hpp"
#include "Orbenvaile/LiveCore/LiveSides.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/LiveRenderer/LocalPreview.hpp"
#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "Orbenvaile/calls/PipelineMedia.hpp"
#include "Orbenvaile/platform/QtPasteboard.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "OrbenvaileEngine/platform/CoreSecretStore.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileStreaming/AudioWiring.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

void log(const std::string& line) {
    LiveLog::shared().write(line);
}

// A picture of the call's camera faces as the renderer draws it.
QImage faceImage(const OrbenvaileMedia::RgbImage& image) {
    QImage out(image.width, image.height, QImage::Format_RGB888);
    const auto row = static_cast<std::size_t>(image.width) * 3;
    if (image.pixels.size() < row * static_cast<std::size_t>(image.height)) return {};
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(y), image.pixels.data() + row * static_cast<std::size_t>(y), row);
    return out;
}

// The displays the host offers its viewers, as the screen source lists them.
std::vector<DisplayInfo> displaysOf(OrbenvaileMedia::ScreenSource* screens) {
    std::vector<DisplayInfo> out;
    if (!screens) return out;
    for (const auto& d : OrbenvaileMedia::CaptureDisplay::all(*screens))
        out.push_back({d.id, d.pixelWidth, d.pixelHeight, d.isMain});
    return out;
}

std::optional<std::string> downloadFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

// Waits, before the parts go, for the work already posted to the live executors.
struct Drain {
    AppContext& context;
    ~Drain() {
        dispatch::Executor* const live[] = {&context.liveWork, &context.liveUtility, &context.captureWaiter,
                                            &context.callCamera};
        for (auto* e : live) e->runSync([] {});
    }
};

}  // namespace

std::vector<AppWindow> appWindowsOf(const shell::WindowRegistry& registry) {
    std::vector<AppWindow> out;
    for (const auto& w : registry.windows())
        out.push_back({w.xid, w.level, w.panel, w.ignoresMouse, w.identifier, w.visible});
    return out;
}

// In the order they are made; the sides come last, each complete.
struct LiveWiring::Parts {
    Parts(LiveWiring& wiring, Platform& p);

    // The one audio graph on the sound system: the viewing sessions' players, the call's microphone
    // and player; the settings' devices are chosen on it.
    std::shared_ptr<OrbenvaileMedia::AudioGraph> audio;
    OrbenvaileMedia::ffmpeg::FfmpegVideoBackends backends;
    platform::QtPasteboard pasteboard;
    EngineViewerFactory viewerEngines;
    RendererViewerScreens screens;
    EngineHostFactory hostEngines;
    EnginePasswords passwords;
    std::unique_ptr<CaptureHostMedia> media;  // none without screens to list
    std::shared_ptr<HelperControlService> control;
    calls::CoreMachines machines;
    Drain drain;
    calls::PipelineMedia callMedia;
    LiveSides sides;

private:
    LiveSides::Ground ground(LiveWiring& wiring, Platform& p);
    void hostParts(LiveHost::Deps& deps, LiveWiring& wiring, Platform& p);
    calls::PipelineMedia::Deps callMediaDeps(LiveWiring& wiring, Platform& p);
};

LiveWiring::Parts::Parts(LiveWiring& w, Platform& p)
    : audio(p.audio ? std::make_shared<OrbenvaileMedia::AudioGraph>(p.audio) : nullptr),
      viewerEngines([&w] { return w.identity_; }),
      screens(w.renderer_, backends, audio, p.context.executors, p.context.clock),
      hostEngines([&w] { return w.identity_; }, [&w] { return w.secrets_; }),
      passwords([&w] { return w.secrets_; }),
      media(p.screens ? std::make_unique<CaptureHostMedia>(
                            *p.screens,
                            OrbenvaileMedia::HostPipeline::Environment{backends, p.context.clock, p.context.executors,
                                                                       p.context.liveUtility,
                                                                       OrbenvaileStreaming::opusSoundEncoders()},
                            p.context.captureWaiter)
                      : nullptr),
      control(std::make_shared<HelperControlService>(p.helper)),
      drain{p.context},
      callMedia(callMediaDeps(w, p)),
      sides(ground(w, p)) {
    sides.host.hasIdentity = static_cast<bool>(w.identity_);
    if (audio) {
        audio->setOnError([](const OrbenvaileMedia::AudioError& e) { log(std::string("audio: ") + e.what()); });
    }
}

LiveSides::Ground LiveWiring::Parts::ground(LiveWiring& w, Platform& p) {
    auto& c = p.context;
    return LiveSides::Ground{.main = c.main,
                             .clock = c.clock,
                             .log = log,
                             .account = p.account,
                             .hostEngines = hostEngines,
                             .pasteboard = pasteboard,
                             .hostAccount = p.hostAccount,
                             .viewerEngines = viewerEngines,
                             .viewerScreens = screens,
                             .defaults = p.defaults,
                             .machines = machines,
                             .callMedia = callMedia,
                             .callAccount = p.callAccount,
                             .cameraQueue = &c.callCamera,
                             .hostConfig = hostConfigOf(p.backend, p.build),
                             .viewingConfig = viewingConfigOf(p.backend, p.build),
                             .callConfig = callConfigOf(p.backend, p.build),
                             .host = [this, &w, &p](LiveHost::Deps& deps) { hostParts(deps, w, p); },
                             .viewing = p.prepareViewing};
}

void LiveWiring::Parts::hostParts(LiveHost::Deps& deps, LiveWiring& w, Platform& p) {
    deps.displays = [screens = p.screens] { return displaysOf(screens); };
    deps.downloadFolder = downloadFolder;
    deps.mainDisplay = [screens = p.screens] { return screens ? screens->displays().mainDisplay : 0u; };
    deps.draw = [overlay = w.overlay_.get()](const HostEvent::draw& d, std::uint32_t display) {
        std::vector<AnnotationLines::Point> points;
        for (const auto& pt : d.draw.points) points.push_back({pt.x, pt.y});
        overlay->show(d.session, d.draw.stroke, points, d.draw.end, display);
    };
    deps.closeOverlay = [overlay = w.overlay_.get()] { overlay->close(); };
    deps.passwordFlags = [this]() -> std::pair<bool, bool> {
        return {passwords.ownDevicesPasswordIsSet(), passwords.curtainPasswordIsSet()};
    };
    deps.worker = &p.context.liveWork;
    deps.passwords = &passwords;
    deps.media = media.get();
    deps.control = control;
    deps.appWindows = [registry = &p.registry] { return appWindowsOf(*registry); };
    deps.playSound = p.playSound;
}

// Faces are drawn on the main thread; a late picture for a face that is gone makes a new one.
calls::PipelineMedia::Deps LiveWiring::Parts::callMediaDeps(LiveWiring& w, Platform& p) {
    dispatch::Executor* main = &p.context.main;
    LiveRenderer* renderer = &w.renderer_;
    calls::PipelineMedia::Deps deps{.graph = audio, .executors = p.context.executors, .clock = p.context.clock};
    deps.backends = &backends;
    deps.cameras = p.cameras;
    deps.face = [main, renderer, owner = w.owner_.ref()](const std::string& key, const OrbenvaileMedia::RgbImage& image) {
        main->post([renderer, owner, key, picture = faceImage(image)] {
            if (!owner) return;
            if (auto* face = renderer->face(key)) face->setImage(picture);
        });
    };
    deps.clearFace = [main, renderer, owner = w.owner_.ref()](const std::string& key) {
        main->post([renderer, owner, key] {
            if (owner) renderer->clearFace(key);
        });
    };
    deps.clearAllFaces = [main, renderer, owner = w.owner_.ref()] {
        main->post([renderer, owner] {
            if (owner) renderer->clearAllFaces();
        });
    };
    return deps;
}

LiveWiring::LiveWiring(Platform p)
    : main_(p.context.main),
      executors_(p.context.executors),
      screens_(p.screens),
      overlay_(std::make_unique<AnnotationOverlay>(p.context.main, p.context.clock, &AnnotationOverlay::xrandrBounds,
                                                   &p.registry)) {
    loadIdentity(p);
    parts_ = std::make_unique<Parts>(*this, p);
    // The share settings' display, as the host side keeps it; the main display for 0 or once the
    // parts are gone.
    renderer_.previewDisplay = [owner = owner_.ref(), host = &parts_->sides.host,
                                screens = p.screens]() -> std::uint32_t {
        if (owner && host->shareDisplay != 0) return host->shareDisplay;
        return screens ? screens->displays().mainDisplay : 0u;
    };
}

// This device's key lives in the secret store; without a store it lasts for this run.
void LiveWiring::loadIdentity(const Platform& p) {
    try {
        if (p.secrets) {
            secrets_ = std::make_shared<E::platform::CoreSecretStore>(p.secrets);
        } else if (p.secretsRoot) {
            secrets_ = std::make_shared<E::platform::CoreSecretStore>(
                std::make_shared<E::platform::SecretFileStore>(*p.secretsRoot, p.secretService));
        } else {
            secrets_ = E::memorySecretStore();
        }
        identity_ = E::connectionIdentity(secrets_);
    } catch (const E::PlatformError& e) {
        log("this device's key: " + e.description());
    } catch (const std::exception& e) {
        log(std::string("this device's key: ") + e.what());
    }
}

// Hosting stops and every viewing session ends before the sides and their parts go.
LiveWiring::~LiveWiring() {
    owner_.invalidate();
    parts_->sides.host.stopHosting();
    parts_->sides.viewing.endAll();
}

LiveCore::Sides LiveWiring::sides() {
    return parts_->sides.facade(main_, [graph = parts_->audio](const std::optional<std::string>& input,
                                                               const std::optional<std::string>& output) {
        if (graph) graph->setDevices(input, output);
    });
}

LiveAccount& LiveWiring::account() {
    return parts_->sides.account;
}

QWidget* LiveWiring::canvas(const std::string& id) {
    const auto it = renderer_.canvases.find(id);
    return it == renderer_.canvases.end() ? nullptr : it->second.data();
}

QWidget* LiveWiring::preview() {
    if (!screens_) return nullptr;
    return new LocalPreview(renderer_.previewDisplay(), *screens_, executors_, VideoGLView::glAvailable());
}

ViewerEngineFactory& LiveWiring::viewerEngines() {
    return parts_->viewerEngines;
}

ViewerScreens& LiveWiring::viewerScreens() {
    return parts_->screens;
}

}  // namespace Orbenvaile::live
