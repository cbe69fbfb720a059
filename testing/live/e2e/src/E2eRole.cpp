#include "testing/live/E2eRole.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <fstream>

#include "Orbenvaile/LiveLog/LiveLog.hpp"

namespace OrbenvaileLiveTesting {

namespace live = Orbenvaile::live;
namespace E = OrbenvaileEngine;
using Orbenvaile::ConsentAnswer;
using Orbenvaile::CoreError;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string hex(const E::Data& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

E::Data unhex(const std::string& text) {
    E::Data out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Asks as the application would, with the guest code in place of the account credential.
class GuestEngines final : public live::ViewerEngineFactory {
public:
    GuestEngines(live::ViewerEngineFactory& real, std::string code) : real_(real), code_(std::move(code)) {}
    std::shared_ptr<live::ViewerEngineApi> connect(const E::ViewerOptions& options,
                                                   std::shared_ptr<E::ViewerListener> listener,
                                                   std::shared_ptr<E::MediaSink> media) override {
        auto guest = options;
        guest.credential = E::ViewerCredential{E::ViewerCredential::guest{"E2E viewer", code_}};
        return real_.connect(guest, std::move(listener), std::move(media));
    }

private:
    live::ViewerEngineFactory& real_;
    std::string code_;
};

// The host's test window: large soft blocks of colour over the whole screen (a picture that
// survives coding well), telling where it was clicked.
class TargetWindow final : public QWidget {
public:
    explicit TargetWindow(std::function<void(const std::string&)> note) : note_(std::move(note)) {
        setWindowTitle("E2E target");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor colours[] = {QColor(200, 40, 40), QColor(40, 160, 60), QColor(40, 60, 200), QColor(230, 220, 60)};
        const int w = width() / 4;
        const int h = height() / 2;
        for (int i = 0; i < 8; ++i) {
            p.fillRect((i % 4) * w, (i / 4) * h, w, h, colours[(i + i / 4) % 4]);
        }
        p.fillRect(width() / 2 - 100, height() / 2 - 60, 200, 120, Qt::white);
    }
    void mousePressEvent(QMouseEvent* event) override {
        const auto at = event->position().toPoint();
        note_("click " + std::to_string(at.x()) + " " + std::to_string(at.y()));
    }

private:
    std::function<void(const std::string&)> note_;
};

dispatch::Async<> viewHost(Orbenvaile::LiveCore& core, std::function<void(const std::string&)> note) {
    try {
        co_await core.viewMac(E2eRole::hostID);
        note("viewing");
    } catch (...) {
        note("view failed: " + Orbenvaile::LiveCore::describe(std::current_exception()).message());
    }
}

}  // namespace

E2eRole::E2eRole(Orbenvaile::shell::Shell& shell, Orbenvaile::LiveCore& core, live::LiveWiring& wiring,
                 dispatch::Executor& main, const dispatch::Clock& clock)
    : shell_(shell), core_(core), wiring_(wiring), main_(main), clock_(clock) {
    role_ = env("ORBENVAILE_E2E_ROLE");
    folder_ = env("ORBENVAILE_E2E_DIR");
    if (role_.empty() || folder_.empty()) return;
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(50);
    if (role_ == "host") host();
}

E2eRole::~E2eRole() {
    if (!role_.empty()) note("quitting");
}

void E2eRole::note(const std::string& line) {
    std::ofstream(folder_ / (role_ + ".log"), std::ios::app) << line << "\n";
}

void E2eRole::host() {
    auto* host = core_.host();
    host->canControl = true;  // the control service's answer may come later than the first prompt
    host->startHosting();
    if (!host->hosting() || !wiring_.identity()) {
        note("not hosting");
        return;
    }
    std::string code;
    try {
        code = host->newGuestCode();
    } catch (const CoreError& e) {
        note("no guest code: " + e.message());
        return;
    }
    ringing_ = shell_.model().call.ringing().observe([this] {
        const auto& ringing = shell_.model().call.ringing().get();
        if (!ringing) return;
        note("ringing " + ringing->caller.name);
        const auto request = *ringing;
        main_.post([this, request] {
            shell_.model().call.respond(request, ConsentAnswer::allowControl, false);
            note("answered");
        });
    });
    const auto file = folder_ / "host.txt";
    const auto partial = folder_ / "host.txt.part";
    std::ofstream(partial) << host->engine()->controlPort() << " " << hex(wiring_.identity()->publicKey()) << " "
                           << code << "\n";
    target_ = std::make_unique<TargetWindow>([this](const std::string& line) { note(line); });
    if (const auto* screen = QGuiApplication::primaryScreen()) target_->setGeometry(screen->geometry());
    target_->show();
    std::filesystem::rename(partial, file);
    note("hosting");
}

void E2eRole::viewer() {
    std::ifstream in(folder_ / "host.txt");
    std::uint16_t port = 0;
    std::string key;
    std::string code;
    if (!(in >> port >> key >> code)) return;
    viewing_ = true;
    guest_ = std::make_unique<GuestEngines>(wiring_.viewerEngines(), code);
    Orbenvaile::LiveCore::ViewingParts parts{
        .main = main_, .clock = clock_, .engines = *guest_, .screens = wiring_.viewerScreens()};
    parts.log = [](const std::string& line) { Orbenvaile::LiveLog::shared().write(line); };
    live::MacRecord mac;
    mac.id = hostID;
    mac.owner = "e2e";
    mac.address = "127.0.0.1";
    mac.port = port;
    mac.key = unhex(key);
    parts.findMac = [mac](const std::string& id) {
        return id == hostID ? std::optional<live::MacRecord>(mac) : std::nullopt;
    };
    parts.findPerson = [](const std::string& id) -> std::optional<Orbenvaile::Person> {
        if (id != hostID) return std::nullopt;
        Orbenvaile::Person p;
        p.id = hostID;
        p.name = "E2E host";
        p.uid = "e2e";
        return p;
    };
    parts.signedInUid = [] { return std::optional<std::string>("e2e"); };
    parts.credential = [](const live::MacRecord&, std::function<void(std::optional<live::ViewerCredential>)> done) {
        done(live::ViewerCredential{"e2e", std::nullopt});
    };
    core_.startViewing(std::move(parts));
    dispatch::spawn(viewHost(core_, [this](const std::string& line) { note(line); }));
}

void E2eRole::poll() {
    if (role_ != "viewer") return;
    if (!viewing_) {
        viewer();
        return;
    }
    auto* side = core_.viewing();
    if (!side) return;
    const auto it = side->viewers.find(hostID);
    if (it == side->viewers.end()) return;
    const auto& v = *it->second;
    if (v.isStreaming && !streaming_) {
        streaming_ = true;
        note("streaming");
    }
    if (v.snapshot.control.kind == Orbenvaile::ControlStatus::Kind::granted && !granted_) {
        granted_ = true;
        note("control granted");
    }
    // The session's window shows its canvas; the window takes the whole screen, so the picture is
    // large enough to compare with the host's.
    const auto& canvases = wiring_.renderer().canvases;
    const auto canvas = canvases.find(hostID);
    if (canvas == canvases.end() || !canvas->second) return;
    auto* window = canvas->second->window();
    if (!shown_ && canvas->second->isVisible() && window != canvas->second) {
        shown_ = true;
        if (const auto* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->geometry());
        note("canvas in window");
    }
    if (shown_ && !drawn_ && canvas->second->drawnCount() > 0) {
        // Where the picture lies on this screen, for the test to compare and click.
        const auto rect = canvas->second->surface().pictureRect();
        if (!rect) return;
        drawn_ = true;
        const QPoint at = canvas->second->mapToGlobal(QPoint(static_cast<int>(rect->x), static_cast<int>(rect->y)));
        note("picture at " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
             std::to_string(static_cast<int>(rect->width)) + " " + std::to_string(static_cast<int>(rect->height)));
        note("picture drawn");
    }
}

}  // namespace OrbenvaileLiveTesting
