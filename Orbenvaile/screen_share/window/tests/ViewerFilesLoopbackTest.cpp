// Files and a folder dropped on the viewer window's picture, over a real host engine and viewer
// engine on 127.0.0.1: the drag reaches the canvas the way the display delivers it, the viewing
// side sends each path through the engine, the host saves them in its download folder, and the
// window's banner follows the transfer to the host's answer. Screenshots of a transfer in progress
// and done.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Orbenvaile/LiveCore/EngineViewers.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"
#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"
#include "testing/live/FakeSides.hpp"
#include "testing/media/FakeVideoBackends.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::screen_share {
namespace {

namespace E = OrbenvaileEngine;
namespace fs = std::filesystem;

// The program's sides on fakes, the viewing side on the real viewer engine and canvas, signed in as
// "uid-me" and finding every Mac at `mac`, which the test fills in once its host runs.
struct ViewingParts {
    ViewingParts(dispatch::Executor& main, dispatch::ManualClock& clock)
        : screens(renderer, backends, nullptr, clock, clock),
          fakes(main, clock,
                {.viewerEngines = &engines,
                 .viewerScreens = &screens,
                 .viewing = [this, &clock](live::LiveViewing::Deps d) { return directory(std::move(d), clock); }}) {}

    LiveRenderer renderer;
    OrbenvaileMediaTesting::FakeVideoBackends backends;
    live::RendererViewerScreens screens;
    std::shared_ptr<E::Signer> viewerKey = E::softwareSigner();
    live::EngineViewerFactory engines{[this] { return viewerKey; }};
    live::MacRecord mac;
    std::vector<std::string> logs;
    OrbenvaileLiveTesting::FakeSides fakes;

private:
    live::LiveViewing::Deps directory(live::LiveViewing::Deps d, dispatch::ManualClock& clock) {
        d.log = [this](const std::string& line) { logs.push_back(line); };
        d.directoryReadAt = [&clock] { return std::optional<std::int64_t>(clock.wallMs()); };
        d.refreshDirectory = [](std::function<void()> done) { done(); };
        d.findMac = [this](const std::string&) { return std::optional<live::MacRecord>(mac); };
        d.findPerson = [](const std::string&) {
            Person p;
            p.id = "mac-own";
            p.name = "Me";
            p.uid = "uid-me";
            p.deviceName = "Studio";
            return std::optional<Person>(p);
        };
        d.signedInUid = [] { return std::optional<std::string>("uid-me"); };
        d.credential = [](const live::MacRecord&, std::function<void(std::optional<live::ViewerCredential>)> done) {
            done(live::ViewerCredential{"uid-me", std::nullopt});
        };
        return d;
    }
};

class ViewingCore final : public ViewingParts, public LiveCore {
public:
    ViewingCore(dispatch::Executor& main, dispatch::ManualClock& clock)
        : ViewingParts(main, clock), LiveCore(fakes.facade()) {}
};

// A folder of its own under the temporary folder, removed with everything in it.
class Folder {
public:
    explicit Folder(const char* name) {
        std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host's side: lets the account's device in, as the host's directory check would.
struct HostEvents final : E::HostListener {
    std::mutex mutex;
    std::weak_ptr<E::HostEngine> host;
    void onEvent(const E::HostEvent& e) override {
        std::shared_ptr<E::HostEngine> h;
        {
            std::lock_guard lock(mutex);
            h = host.lock();
        }
        if (!h) return;
        if (const auto* a = std::get_if<E::HostEvent::approvalRequested>(&e.value)) h->approve(a->request.id, true);
        if (const auto* v = std::get_if<E::HostEvent::verifyAccount>(&e.value))
            h->accountVerified(v->check.conn,
                               E::AccountVerdict{E::DeviceRecord{v->check.uid, std::nullopt, v->check.publicKey}, true,
                                                 true, std::nullopt});
    }
};

struct ToModel final : CoreEventListener {
    std::weak_ptr<AppModel> model;  // the model holds the core, which holds this
    void post(CoreEvent event) override {
        if (auto m = model.lock()) m->handle(event);
    }
};

using Graph = ::testing::shell::ModelGraph<ViewingCore>;
using ViewerFilesLoopbackTest = ::testing::shell::XvfbWindowTest;

TEST_F(ViewerFilesLoopbackTest, DroppedFilesAndAFolderArriveAndTheBannerFollowsToTheHostsAnswer) {
    Folder downloads("viewer-files-dl");
    Folder source("viewer-files-src");
    ASSERT_FALSE(downloads.path().empty() || source.path().empty());
    std::ofstream(source.path() / "notes.txt") << "twelve bytes";
    std::string big(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    std::ofstream(source.path() / "big.bin", std::ios::binary) << big;
    fs::create_directory(source.path() / "photos");
    std::ofstream(source.path() / "photos" / "a.txt") << "a photo";

    // The host, with an own-devices password: it takes no new device of its account without one.
    auto hostEvents = std::make_shared<HostEvents>();
    auto hostKey = E::softwareSigner();
    auto hostSecrets = E::memorySecretStore();
    E::setOwnDevicesPassword(hostSecrets, "open sesame");
    E::HostOptions hostOptions = E::HostOptions::init("127.0.0.1:0", "127.0.0.1:0");
    hostOptions.downloadFolder = downloads.path().string();
    std::shared_ptr<E::HostEngine> host = E::HostEngine::start(hostOptions, hostKey, hostSecrets, hostEvents);
    {
        std::lock_guard lock(hostEvents->mutex);
        hostEvents->host = host;
    }

    // The facade's viewing side with the real viewer engine and canvas, its events into the
    // window's model, the model's jobs back into the facade.
    Graph g;
    LiveRenderer& renderer = g.core->renderer;
    std::vector<std::string>& logs = g.core->logs;
    struct Ending {
        ViewingCore& core;
        E::HostEngine& host;
        ~Ending() {
            core.viewing().endAll();
            host.stop();
        }
    } ending{*g.core, *host};
    auto listener = std::make_shared<ToModel>();
    listener->model = g.model;
    g.core->setListener(listener);
    const auto hostPublicKey = hostKey->publicKey();
    live::MacRecord& m = g.core->mac;
    m.id = "mac-own";
    m.owner = "uid-me";
    m.address = "127.0.0.1";
    m.port = host->controlPort();
    m.key = std::vector<std::uint8_t>(hostPublicKey.begin(), hostPublicKey.end());

    std::optional<CoreError> failed;
    g.core->viewing().viewMac("mac-own", [&](std::optional<CoreError> e) { failed = std::move(e); });
    ASSERT_FALSE(failed) << failed->message();
    if (!renderer.canvases.count("mac-own"))
        GTEST_SKIP() << "no OpenGL context on this display: the session has no canvas to drop on";

    // Every banner the session shows, in order. A shot of the window while the big file is on its
    // way; each "is in the Downloads folder" may show only once the host has the whole file.
    std::vector<std::string> banners;
    ScreenShareView* window = nullptr;
    bool shotInProgress = false;
    std::vector<std::string> arrivedTooEarly;
    const struct {
        std::string banner;
        fs::path file;
        std::size_t size;
    } arrivals[] = {{"notes.txt is in the Downloads folder there", downloads.path() / "notes.txt", 12},
                    {"big.bin is in the Downloads folder there", downloads.path() / "big.bin", big.size()}};
    auto seen = g.model->viewing.sessions().observe([&] {
        const auto s = g.model->viewing.session("mac-own");
        if (!s || !s->banner || (!banners.empty() && banners.back() == *s->banner)) return;
        const std::string& text = banners.emplace_back(*s->banner);
        if (window && !shotInProgress && text.starts_with("Sending big.bin… ") && text != "Sending big.bin… 100%") {
            window->redraw();
            ::testing::shell::screenshot(*window, ORBENVAILE_SCREENSHOTS, "screen-share-file-sending");
            shotInProgress = true;
        }
        for (const auto& a : arrivals) {
            std::error_code ec;
            if (text == a.banner && fs::file_size(a.file, ec) != a.size) arrivedTooEarly.push_back(a.banner);
        }
    });
    ScreenShareView view(g.model, "mac-own", [&] { return renderer.canvases.at("mac-own").data(); });
    window = &view;
    view.resize(800, 600);
    view.show();
    auto pumpUntil = [&](const std::function<bool()>& done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < until) {
            g.clock.runPending();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    // The host asks for its password: typed into the window's sheet.
    ASSERT_TRUE(pumpUntil([&] { return view.passwordSheet()->isVisible(); }, 20'000))
        << "no password asked for: " << ::testing::PrintToString(logs);
    view.passwordField()->setText("open sesame");
    view.submitPassword();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto s = g.model->viewing.session("mac-own");
            return s && s->connected && view.windowHandle() && view.windowHandle()->isExposed();
        },
        20'000))
        << "the viewer never streamed: " << ::testing::PrintToString(logs) << " / "
        << ::testing::PrintToString(banners);
    QWidget* canvas = renderer.canvases.at("mac-own").data();
    ASSERT_TRUE(canvas->isVisible());

    // The drag, as the display delivers it to the window: to the widget under the point that takes drops.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((source.path() / "notes.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((source.path() / "missing.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((source.path() / "big.bin").string())),
                  QUrl::fromLocalFile(QString::fromStdString((source.path() / "photos").string()))});
    const QPoint at = canvas->mapTo(&view, canvas->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.windowHandle(), &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the picture did not take the drag";
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.windowHandle(), &drop);
    EXPECT_TRUE(drop.isAccepted());

    // Until the last one is in.
    auto* statusBanner = view.findChild<QLabel*>("statusBanner");
    ASSERT_NE(statusBanner, nullptr);
    auto check = [&] {
        return statusBanner->isVisibleTo(&view) && statusBanner->text() == "photos is in the Downloads folder there";
    };
    ASSERT_TRUE(pumpUntil(check, 60'000)) << "last banner: " << (banners.empty() ? "" : banners.back());
    ::testing::shell::screenshot(view, ORBENVAILE_SCREENSHOTS, "screen-share-file-arrived");
    EXPECT_TRUE(arrivedTooEarly.empty()) << arrivedTooEarly.front();

    EXPECT_EQ(readAll(downloads.path() / "notes.txt"), "twelve bytes");
    EXPECT_TRUE(readAll(downloads.path() / "big.bin") == big) << "big.bin differs";
    EXPECT_EQ(readAll(downloads.path() / "photos" / "a.txt"), "a photo");

    // The banners in the order shown: the unreadable path said at the drop, the big file's
    // progress, each file in once the host answered.
    auto shown = [&](const std::string& text) { return std::find(banners.begin(), banners.end(), text); };
    EXPECT_NE(shown("missing.txt was not sent: missing.txt cannot be read"), banners.end());
    const auto bigIn = shown("big.bin is in the Downloads folder there");
    ASSERT_NE(bigIn, banners.end());
    EXPECT_LT(shown("notes.txt is in the Downloads folder there"), bigIn);
    EXPECT_GE(std::count_if(banners.begin(), bigIn, [](const std::string& b) { return b.starts_with("Sending big.bin… "); }),
              2);
    EXPECT_TRUE(shotInProgress);
    EXPECT_LT(bigIn, shown("photos is in the Downloads folder there"));

    // The finished banner goes by itself after a while.
    g.clock.advance(live::LiveViewing::fileBannerTime);
    EXPECT_FALSE(g.model->viewing.session("mac-own")->banner.has_value());
}

}  // namespace
}  // namespace Orbenvaile::screen_share
