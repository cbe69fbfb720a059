#include "testing/live/E2eRole.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"

namespace OrbenvaileLiveTesting {

namespace live = Orbenvaile::live;
namespace E = OrbenvaileEngine;
using Orbenvaile::ConsentAnswer;
using Orbenvaile::CoreError;
using Orbenvaile::LiveConfig;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// "viewer", or another viewer of the same host with a name of its own ("viewer-cy").
bool isViewer(const std::string& role) {
    return role.starts_with("viewer");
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
    GuestEngines(live::ViewerEngineFactory& real, const std::string& code) : real_(real), code_(code) {}
    std::shared_ptr<live::ViewerEngineApi> connect(const E::ViewerOptions& options,
                                                   std::shared_ptr<E::ViewerListener> listener,
                                                   std::shared_ptr<E::MediaSink> media) override {
        auto guest = options;
        guest.credential = E::ViewerCredential{E::ViewerCredential::guest{"E2E viewer", code_}};
        return real_.connect(guest, std::move(listener), std::move(media));
    }

private:
    live::ViewerEngineFactory& real_;
    const std::string& code_;
};

// The host the guest-road viewer opens, as host.txt gives it once the host has written it.
struct GuestHost {
    live::MacRecord mac;
    std::string code;
    std::unique_ptr<GuestEngines> engines;
};

GuestHost& guestHost() {
    static GuestHost host;
    return host;
}

// The host's test window: large soft blocks of colour over the whole screen (a picture that
// survives coding well), or a circle where the test asks for one, telling where it was clicked.
class TargetWindow final : public QWidget {
public:
    explicit TargetWindow(std::function<void(const std::string&)> note) : note_(std::move(note)) {
        setWindowTitle("E2E target");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (env("ORBENVAILE_E2E_TARGET") == "circle") {
            // A black circle 240 across on white, left of where the program's own window opens: its
            // shape tells a stretched picture from one that kept the screen's.
            p.fillRect(rect(), Qt::white);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRect(16, height() / 2 - 120, 240, 240));
            return;
        }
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

dispatch::Async<> viewHost(Orbenvaile::LiveCore& core, std::string id, std::function<void(const std::string&)> note) {
    try {
        co_await core.viewMac(std::move(id));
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
    accountRoad_ = env("ORBENVAILE_E2E_ROAD") == "account";
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(50);
    if (accountRoad_) {
        // The control service's answer may come later than the first prompt.
        if (role_ == "host") core_.host().canControl = true;
        // After the facade's start, which the shell has queued already.
        shell_.model().append([this](Orbenvaile::OrbenvaileCore& core) { return signIn(core); });
    } else if (role_ == "host") {
        host();
    }
}

LiveConfig E2eRole::backend() {
    const auto folder = env("ORBENVAILE_E2E_BACKEND");
    return folder.empty() ? LiveConfig::load() : LiveConfig::load(folder);
}

void E2eRole::prepareAccount(live::LiveAccount::Deps& deps) {
    if (env("ORBENVAILE_E2E_ROAD") == "account")
        deps.localAddress = [] { return std::optional<std::string>("127.0.0.1"); };
}

// The guest-road viewer views the one host of host.txt with its guest code, without the directory.
live::LiveViewing::Deps E2eRole::prepareViewing(live::LiveViewing::Deps given) {
    if (!isViewer(env("ORBENVAILE_E2E_ROLE")) || env("ORBENVAILE_E2E_ROAD") == "account") return given;
    auto& guest = guestHost();
    guest.engines = std::make_unique<GuestEngines>(given.engines, guest.code);
    live::LiveViewing::Deps deps{.main = given.main, .clock = given.clock, .engines = *guest.engines,
                                 .screens = given.screens, .log = given.log, .emit = given.emit,
                                 .takeClipboard = given.takeClipboard};
    deps.findMac = [](const std::string& id) {
        return id == hostID ? std::optional<live::MacRecord>(guestHost().mac) : std::nullopt;
    };
    deps.findPerson = [](const std::string& id) -> std::optional<Orbenvaile::Person> {
        if (id != hostID) return std::nullopt;
        Orbenvaile::Person p;
        p.id = hostID;
        p.name = "E2E host";
        p.uid = "e2e";
        return p;
    };
    deps.signedInUid = [] { return std::optional<std::string>("e2e"); };
    deps.credential = [](const live::MacRecord&, std::function<void(std::optional<live::ViewerCredential>)> done) {
        done(live::ViewerCredential{"e2e", std::nullopt});
    };
    return deps;
}

E2eRole::~E2eRole() {
    if (!role_.empty()) note("quitting");
}

void E2eRole::note(const std::string& line) {
    std::ofstream(folder_ / (role_ + ".log"), std::ios::app) << line << "\n";
}

void E2eRole::host() {
    auto* host = &core_.host();
    host->canControl = true;  // the control service's answer may come later than the first prompt
    host->startHosting();
    if (!host->hosting() || !wiring_.identity()) {
        note("hosting failed");
        return;
    }
    std::string code;
    try {
        code = host->newGuestCode();
    } catch (const CoreError& e) {
        note("guest code failed: " + e.message());
        return;
    }
    hostReady(code);
}

live::LiveAccount* E2eRole::account() const {
    return &core_.account();
}

// Signs in as the person of the provider token, as the sign-in sheet's answer would; the host then
// hosts with the account and publishes this computer.
dispatch::Async<> E2eRole::signIn(Orbenvaile::OrbenvaileCore& core) {
    Orbenvaile::SignInCredential credential;
    credential.provider = Orbenvaile::SignInProvider::apple;
    credential.idToken = env("ORBENVAILE_E2E_TOKEN");
    if (const auto nonce = env("ORBENVAILE_E2E_NONCE"); !nonce.empty()) credential.nonce = nonce;
    note("signing in");
    std::optional<std::string> failure;
    try {
        co_await core.signIn(credential);
        if (role_ == "host") co_await core.publishThisMac(true);
    } catch (...) {
        failure = Orbenvaile::LiveCore::describe(std::current_exception()).message();
    }
    auto* side = account();
    if (!failure && (!side || !side->accountInfo())) failure = "not signed in";
    if (failure) {
        note("sign-in failed: " + *failure);
        co_return;
    }
    signedIn_ = true;
    note("signed in as " + side->accountInfo()->uid);
    if (role_ != "host") co_return;
    auto* host = &core_.host();
    if (!host || !host->hosting() || !wiring_.identity()) {
        note("hosting failed");
        co_return;
    }
    if (!side->lastPublished()) {
        note("publishing failed");
        co_return;
    }
    note("published " + side->session().deviceID + " at " + side->lastPublished()->address + ":" +
         std::to_string(side->lastPublished()->port));
    hostReady(side->session().deviceID);
}

void E2eRole::hostReady(const std::string& last) {
    auto* host = &core_.host();
    ringing_ = shell_.model().call.ringing().observe([this] {
        const auto& ringing = shell_.model().call.ringing().get();
        if (!ringing || ringing->id == askID) return;
        note("ringing " + ringing->caller.name);
        const auto request = *ringing;
        const bool decline = env("ORBENVAILE_E2E_ANSWER") == "decline";
        main_.post([this, request, decline] {
            shell_.model().call.respond(request, decline ? ConsentAnswer::decline : ConsentAnswer::allowControl,
                                        false);
            note(decline ? "declined" : "answered");
        });
    });
    const auto file = folder_ / "host.txt";
    const auto partial = folder_ / "host.txt.part";
    std::ofstream(partial) << host->engine()->controlPort() << " " << hex(wiring_.identity()->publicKey()) << " "
                           << last << "\n";
    target_ = std::make_unique<TargetWindow>([this](const std::string& line) { note(line); });
    if (const auto* screen = QGuiApplication::primaryScreen()) target_->setGeometry(screen->geometry());
    target_->show();
    std::filesystem::rename(partial, file);
    hosting_ = true;
    note("hosting");
}

void E2eRole::hostPoll() {
    if (!hosting_) return;
    if (!asked_ && std::filesystem::exists(folder_ / "ask")) {
        asked_ = true;
        Orbenvaile::IncomingCall request;
        request.id = askID;
        request.caller.name = "Cy";
        request.kind = Orbenvaile::IncomingKind::screenRequest;
        request.canGrantControl = true;
        shell_.model().call.setRinging(request);
        note("asked");
    }
    // Where the keyboard focus is, for tests that press keys as the person at this computer.
    const QWidget* focus = QApplication::focusWidget();
    const std::string focused = focus ? focus->objectName().toStdString() : "";
    if (focused != focus_) {
        focus_ = focused;
        note("focus " + focused);
    }
    // Answered in its window, by a press the window took.
    if (asked_ && !answered_ && !std::filesystem::exists(folder_ / "answer")) {
        QWidget* window = shell_.incomingWindows().current();
        if (window && window->isVisible()) {
            askShown_ = true;
        } else if (askShown_) {
            answered_ = true;
            note("the ask was answered in its window");
        }
    }
    // Pressed until the window goes: a press before the window is armed is not taken.
    if (asked_ && !answered_ && std::filesystem::exists(folder_ / "answer")) {
        QWidget* window = shell_.incomingWindows().current();
        if (window && window->isVisible()) {
            if (auto* decline = window->findChild<QPushButton*>("decline")) decline->click();
        } else {
            answered_ = true;
            note("answered the ask");
        }
    }
    std::string banner;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != "controlIndicator" || !w->isVisible()) continue;
        const auto* message = w->findChild<QLabel*>("message");
        const auto* stop = w->findChild<QPushButton*>("stop");
        banner = (message ? message->text().toStdString() : "") + " | " + (stop ? stop->text().toStdString() : "");
    }
    if (banner != banner_) {
        banner_ = banner;
        note("banner: " + banner);
    }
}

void E2eRole::viewer() {
    std::ifstream in(folder_ / "host.txt");
    std::uint16_t port = 0;
    std::string key;
    std::string code;
    if (!(in >> port >> key >> code)) return;
    viewing_ = true;
    auto& guest = guestHost();
    guest.code = code;
    guest.mac.id = hostID;
    guest.mac.owner = "e2e";
    guest.mac.address = "127.0.0.1";
    guest.mac.port = port;
    guest.mac.key = unhex(key);
    dispatch::spawn(viewHost(core_, hostID, [this](const std::string& line) { note(line); }));
}

dispatch::Async<> E2eRole::refresh() {
    if (auto* side = account()) {
        try {
            co_await side->refreshDirectory();
        } catch (...) {
            note("directory not read: " + Orbenvaile::LiveCore::describe(std::current_exception()).message());
        }
    }
    refreshedAtMs_ = clock_.wallMs();
    refreshing_ = false;
}

// Once the host has published itself, reads the directory (at most twice a second) until it lists
// a computer of the host's account, then opens that one as the directory gives it.
void E2eRole::findHost() {
    if (!signedIn_ || !std::filesystem::exists(folder_ / "host.txt")) return;
    auto* side = account();
    if (!side) return;
    const auto peer = env("ORBENVAILE_E2E_PEER");
    const auto& macs = side->macs();
    const auto it = std::find_if(macs.begin(), macs.end(),
                                 [&](const auto& entry) { return entry.second.owner == peer && entry.second.usable; });
    if (it == macs.end()) {
        if (!refreshing_ && clock_.wallMs() - refreshedAtMs_ >= 500) {
            refreshing_ = true;
            dispatch::spawn(refresh());
        }
        return;
    }
    sessionID_ = it->first;
    viewing_ = true;
    note("found " + it->second.id + " as " + sessionID_ + " at " + it->second.address + ":" +
         std::to_string(it->second.port));
    dispatch::spawn(viewHost(core_, sessionID_, [this](const std::string& line) { note(line); }));
}

void E2eRole::poll() {
    if (role_ == "host") hostPoll();
    if (!isViewer(role_)) return;
    if (!observingFailures_) {
        observingFailures_ = true;
        failure_ = shell_.model().call.failureMessage.observe([this] {
            const auto& failure = shell_.model().call.failureMessage.get();
            if (!failure) return;
            note("failure: " + *failure);
            shell_.showPopover();
        });
    }
    if (!viewing_) {
        if (accountRoad_)
            findHost();
        else
            viewer();
        return;
    }
    auto* side = &core_.viewing();
    if (!side) return;
    const auto it = side->viewers.find(sessionID_);
    if (it == side->viewers.end()) {
        if (!ended_ && (streaming_ || lastClose_)) note("session ended");
        ended_ = ended_ || streaming_ || lastClose_;
        return;
    }
    const auto& v = *it->second;
    if (v.snapshot.closed != lastClose_) {
        lastClose_ = v.snapshot.closed;
        if (lastClose_) {
            const auto outage = Orbenvaile::screen_share::outageScreen(v.snapshot);
            note(std::string(lastClose_->final ? "closed: " : "reconnecting: ") + lastClose_->reason);
            if (outage) note("window says: " + outage->title + " | " + outage->detail);
        }
    }
    if (v.isStreaming && !streaming_) {
        streaming_ = true;
        note("streaming");
        // Another person's computer opens to view only: ask for control as the session's window
        // would.
        if (v.snapshot.mode == Orbenvaile::ScreenShareMode::view) {
            note("asking for control");
            shell_.model().viewing.setMode(sessionID_, Orbenvaile::ScreenShareMode::control);
        }
    }
    if (v.snapshot.control.kind == Orbenvaile::ControlStatus::Kind::granted && !granted_) {
        granted_ = true;
        note("control granted");
    }
    // The session's window shows its canvas; the window takes the whole screen, so the picture is
    // large enough to compare with the host's.
    const auto& canvases = wiring_.renderer().canvases;
    const auto canvas = canvases.find(sessionID_);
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
