// Two copies of the real program that reach each other only through the relay: Ann's and Bo's
// each run in a network namespace of their own (SideNetwork), joined to the test's namespace, the
// hub, where the stand-ins and the relay stand-in listen. Each copy publishes its own address,
// which the other cannot reach while the hub forwards nothing. Pressed through the accessibility
// bus as a person would, checked on the other side. Each run prints a table (control, expected,
// seen), the relay's counts, and the time from "Allow" to the first picture direct and relayed,
// and writes screenshots into the build's screenshot folder.
#include <algorithm>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "SideNetwork.hpp"
#include "TeamFixture.hpp"
#include "orbenvaile/testing/relay.hpp"
#include "testing/media/AudioSignals.hpp"
#include "testing/shell/Process.hpp"

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orbenvaile::testing::TestRelay;
using orbenvaile::testing::TestRelayCounts;

// Rows whose effect is still open: run and shown like every other row, their failure does not
// fail the test. Take a row off once its fault is mended.
const std::set<std::string> kAwaitingMends = {};

constexpr std::uint64_t kRelaySeed = 7;
constexpr const char* kAsk = "Ask to see their screen (they must accept)";

struct Row {
    std::string control, expected, seen;
    bool passed = false;
};

std::string hex(const std::array<std::uint8_t, 32>& key) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string countsLine(const TestRelayCounts& c) {
    return "registrations " + std::to_string(c.registrations) + ", refused registrations " +
           std::to_string(c.refused_registrations) + ", notices " + std::to_string(c.notices) + ", joins " +
           std::to_string(c.joins) + ", viewers told unknown host " + std::to_string(c.unknown_hosts) +
           ", spliced bytes " + std::to_string(c.spliced_bytes) + ", UDP binds " + std::to_string(c.binds) +
           ", refreshes " + std::to_string(c.refreshes) + ", datagrams to host " + std::to_string(c.to_host) +
           ", to viewer " + std::to_string(c.to_viewer) + " (" + std::to_string(c.forwarded_bytes) + " bytes), dropped " +
           std::to_string(c.dropped);
}

TestRelayCounts operator+(TestRelayCounts a, const TestRelayCounts& b) {
    a.registrations += b.registrations;
    a.refused_registrations += b.refused_registrations;
    a.unknown_hosts += b.unknown_hosts;
    a.notices += b.notices;
    a.joins += b.joins;
    a.binds += b.binds;
    a.refused_binds += b.refused_binds;
    a.refreshes += b.refreshes;
    a.refused_refreshes += b.refused_refreshes;
    a.to_host += b.to_host;
    a.to_viewer += b.to_viewer;
    a.dropped += b.dropped;
    a.spliced_bytes += b.spliced_bytes;
    a.forwarded_bytes += b.forwarded_bytes;
    return a;
}

class RelayEndToEnd : public TeamFixture {
protected:
    void SetUp() override {
        boOwnDisplay_ = true;
        TeamFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        annNet_ = std::make_unique<SideNetwork>(1);
        if (!annNet_->up()) GTEST_SKIP() << annNet_->why();
        boNet_ = std::make_unique<SideNetwork>(2);
        if (!boNet_->up()) GTEST_SKIP() << boNet_->why();
        ASSERT_TRUE(SideNetwork::setForwarding(false));
        startRelay(kRelaySeed);
        relayPort_ = relay_->port();
        backend_["RelayHost"] = kHubAddress;
        backend_["RelayPort"] = relayPort_;
        backend_["RelayPublicKey"] = hex(relay_->public_key());
        // The copies' settings name this relay; each copy starts in its side.
        for (const auto& root : {folder_.path(), folder_.path() / "bo"})
            std::ofstream(root / "bin" / "backend.json") << backend_.dump(2);
        app_->setNetwork(annNet_->path());
        bo_->setNetwork(boNet_->path());
        const auto ports = loopbackPorts(backend_.dump());
        // Each copy reaches its X server by the abstract socket the server has in the hub: the
        // socket's path is shared with every other X server of that number on the machine.
        const auto x11 = [](const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); };
        annBridge_ = std::make_unique<LoopbackBridge>(annNet_->path(), ports, std::vector{x11(xvfb_->display())});
        boBridge_ = std::make_unique<LoopbackBridge>(boNet_->path(), ports, std::vector{x11(boDisplay())});
        ASSERT_TRUE(annBridge_->up()) << annBridge_->why();
        ASSERT_TRUE(boBridge_->up()) << boBridge_->why();
    }

    // A relay on the hub's address and the relay's port (any free one the first time); the counts
    // of the one it replaces are kept. `holdMs`: how long it holds a viewer for a host that has not
    // registered yet.
    void startRelay(std::uint64_t seed, std::uint64_t holdMs = 0) {
        stopRelay();
        orbenvaile::testing::TestRelayOptions o;
        o.seed = seed;
        o.unknown_host_hold_ms = holdMs;
        o.listen_address = kHubAddress;
        o.port = relayPort_;
        relay_ = std::make_unique<TestRelay>(o);
    }
    void stopRelay() {
        if (relay_) earlier_ = earlier_ + relay_->counts();
        relay_.reset();
    }
    TestRelayCounts allCounts() const { return relay_ ? earlier_ + relay_->counts() : earlier_; }

    // Both copies up and signed in, each in its side; Bo's screen shows the known pattern and Ann's
    // main window shows Bo.
    void startBoth() {
        ASSERT_TRUE(launch()) << state();
        ASSERT_TRUE(signIn(ann(), why_)) << why_;
        ASSERT_TRUE(launchBo(why_)) << why_;
        // Each copy publishes its own side's address.
        const auto published = [&](const std::string& uid) {
            const auto doc = hostDocument(uid);
            return doc ? doc->dump() : std::string("none");
        };
        std::printf("published: Ann %s\n           Bo %s\n", published(kAnn.uid).c_str(), published(kBo.uid).c_str());
        EXPECT_NE(published(kAnn.uid).find(annNet_->address()), std::string::npos);
        EXPECT_NE(published(kBo.uid).find(boNet_->address()), std::string::npos);
        // Both hosts register at the relay.
        EXPECT_TRUE(relay_->wait([](const TestRelayCounts& c) { return c.hosts >= 2; }, 30s))
            << countsLine(relay_->counts()) << bothStates();
        const auto pattern = folder_.path() / "pattern.png";
        run("/usr/local/bin/convert -size 1024x640 xc:black -fill '#ff00ff' -draw 'rectangle 0,0 511,319' -fill "
            "'#ffff00' -draw 'rectangle 512,0 1023,319' -fill '#00ff00' -draw 'rectangle 0,320 511,639' -fill "
            "'#00ffff' -draw 'rectangle 512,320 1023,639' '" + pattern.string() + "'");
        run("DISPLAY=" + boDisplay() + " timeout 10 /usr/bin/display -window root '" + pattern.string() + "'");
        // Bo's settings window lists his viewers, with their Stop.
        ASSERT_TRUE(trayClick(false, "Settings…", why_)) << why_;
        ASSERT_TRUE(waitFor(bo(), Role::any, "Orbenvaile Settings")) << bo().dump();
        shoot(boDisplay(), "relay-00-bo-screen");
        openPopover(true);
        ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Ring", 40s)) << ann().dump() << bothStates();
    }

    Node ann() const { return session_->application("Orbenvaile", app_->pid(), 5s); }
    Node bo() const { return session_->application("Orbenvaile", bo_->pid(), 5s); }
    Node waitFor(const Node& app, Role role, const std::string& name, std::chrono::milliseconds t = 15s) const {
        return session_->waitFor(app, role, name, t);
    }
    // A node whose name starts with `prefix`, once one shows; Bo's viewer cards count while the
    // settings window lists them, scrolled out of sight or not.
    Node waitForPrefix(bool ofAnn, const std::string& prefix, std::chrono::milliseconds t = 15s) const {
        Node found;
        waitUntil(
            [&] {
                found = (ofAnn ? ann() : bo()).findIf(
                    [&](const Node& n) { return (n.showing() || !ofAnn) && n.name().starts_with(prefix); });
                return bool(found);
            },
            t);
        return found;
    }
    bool goneFrom(bool ofAnn, Role role, const std::string& name, std::chrono::milliseconds t = 15s) const {
        return waitUntil([&] { return !(ofAnn ? ann() : bo()).find(role, name); }, t, 100ms);
    }
    // A node of Bo's copy that shows now: a request window that went stays in the tree, hidden.
    Node boShows(const std::string& name) const {
        return bo().findIf([&](const Node& n) { return n.showing() && n.name() == name; });
    }
    // The names of what shows in Ann's copy now.
    std::set<std::string> annShowing() const {
        std::set<std::string> names;
        ann().findIf([&](const Node& n) {
            if (n.showing() && !n.name().empty()) names.insert(n.name());
            return false;
        });
        return names;
    }

    void row(const std::string& control, const std::string& expected, const std::function<bool(std::string&)>& act) {
        Row r{control, expected, "", false};
        r.passed = act(r.seen);
        std::printf("[row] %s: %s (%s)\n", r.passed ? "pass" : "FAIL", control.c_str(), r.seen.c_str());
        if (!r.passed)
            details_ << "== " << control << "\n-- Ann's copy\n" << ann().dump(0, 600) << "-- Bo's copy\n" << bo().dump(0, 600);
        std::fflush(stdout);
        rows_.push_back(r);
    }

    fs::path shoot(const std::string& display, const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        const auto file = fs::path(ORBENVAILE_SCREENSHOTS) / (name + ".png");
        run("DISPLAY=" + display + " /usr/bin/import -window root '" + file.string() + "'");
        return file;
    }
    static std::string pointer(const std::string& display) {
        return run("DISPLAY=" + display + " /usr/bin/xdotool getmouselocation | cut -d' ' -f1-2");
    }
    // The viewer window's picture of Bo's screen, on Ann's screen.
    Node::Box frame() const {
        Node f = ann().findIf([](const Node& n) { return n.showing() && n.name().ends_with("'s screen"); });
        return f ? f.extents() : Node::Box{};
    }
    // Whether Ann's screen shows Bo's pattern inside the viewer's picture: its four colours, each
    // over a fair share of the picture, magenta above and left of cyan, yellow right of green.
    bool patternShows(const fs::path& shot, std::string& seen) const {
        const QImage image(QString::fromStdString(shot.string()));
        const auto box = frame();
        if (image.isNull() || box.width <= 0) return (seen = "no viewer picture", false);
        struct Sum {
            double x = 0, y = 0;
            long n = 0;
        } magenta, yellow, green, cyan;
        const auto near = [](int v, int want) { return want ? v > 170 : v < 90; };
        for (int y = std::max(0, box.y); y < std::min(image.height(), box.y + box.height); y += 2)
            for (int x = std::max(0, box.x); x < std::min(image.width(), box.x + box.width); x += 2) {
                const QRgb p = image.pixel(x, y);
                const auto is = [&](int r, int g, int b) {
                    return near(qRed(p), r) && near(qGreen(p), g) && near(qBlue(p), b);
                };
                Sum* s = is(1, 0, 1) ? &magenta : is(1, 1, 0) ? &yellow : is(0, 1, 0) ? &green : is(0, 1, 1) ? &cyan : nullptr;
                if (s) {
                    s->x += x;
                    s->y += y;
                    ++s->n;
                }
            }
        // Sampled every second pixel; Bo's settings window hides part of the pattern.
        const long samples = long(box.width) * box.height / 4;
        const auto fair = [&](const Sum& s) { return s.n > samples / 100; };
        const auto cx = [](const Sum& s) { return s.n ? s.x / s.n : 0; };
        const auto cy = [](const Sum& s) { return s.n ? s.y / s.n : 0; };
        seen = "pattern pixels magenta " + std::to_string(magenta.n) + ", yellow " + std::to_string(yellow.n) +
               ", green " + std::to_string(green.n) + ", cyan " + std::to_string(cyan.n);
        return fair(magenta) && fair(yellow) && fair(green) && fair(cyan) && cx(magenta) < cx(cyan) &&
               cy(magenta) < cy(cyan) && cx(green) < cx(yellow) && cy(yellow) < cy(green);
    }
    // What a copy wrote to its log files so far.
    static std::string logOf(const AppRun& run) {
        std::string out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(run.home() / ".local/state/orbenvaile/logs", ec)) {
            std::ifstream in(e.path());
            out += "--- " + e.path().filename().string() + "\n" + std::string((std::istreambuf_iterator<char>(in)), {});
        }
        return out;
    }
    // The last path Ann's copy logged for a viewer, and how many it logged.
    std::pair<std::string, std::size_t> lastPath() const {
        const std::string out = logOf(*app_);
        std::size_t count = 0, at = 0, last = std::string::npos;
        while ((at = out.find(": path ", at)) != std::string::npos) {
            last = at;
            ++count;
            ++at;
        }
        if (last == std::string::npos) return {"", 0};
        const auto end = out.find('\n', last);
        return {out.substr(last + 7, end == std::string::npos ? std::string::npos : end - last - 7), count};
    }

    // Ask from Ann's main window, Allow at Bo's; the time from Allow until Ann's window stops
    // waiting for the picture, or -1. `seen` says what happened.
    long askAndAllow(const std::string& shotName, std::string& seen) {
        openPopover(true);
        Node ask = waitFor(ann(), Role::pushButton, kAsk, 10s);
        if (!ask || !ask.act()) return (seen = "no \"" + std::string(kAsk) + "\" to press", -1);
        Node allow = waitFor(bo(), Role::pushButton, "Allow control", 30s);
        shoot(boDisplay(), shotName + "-bo-request");
        if (!allow) return (seen = "Bo is not asked", -1);
        std::this_thread::sleep_for(kArmed);
        allow = waitFor(bo(), Role::pushButton, "Allow control", 2s);
        const auto pressed = Clock::now();
        if (!allow || !allow.act()) return (seen = "Bo's \"Allow control\" could not be pressed", -1);
        if (!waitFor(ann(), Role::pushButton, "Mode: View Only", 30s)) return (seen = "no viewer window at Ann's", -1);
        const std::string waiting = "Waiting for screen share from " + label(kBo);
        const bool picture = waitUntil(
            [&] { return !ann().findIf([&](const Node& n) { return n.showing() && n.name() == waiting; }); }, 30s, 100ms);
        const long ms = msSince(pressed);
        if (!picture) return (seen = "the viewer window waits for a picture", -1);
        // The first pictures may still be building up: looked at until the pattern shows.
        std::string pattern;
        const bool shows =
            waitUntil([&] { return patternShows(shoot(xvfb_->display(), shotName + "-ann-viewer"), pattern); }, 15s, 500ms);
        const bool listed = bool(waitForPrefix(false, "Stop ", 10s));
        seen = "picture after " + std::to_string(ms) + " ms; " + pattern + (shows ? " (Bo's pattern)" : " (not Bo's pattern)") +
               (listed ? "; Bo lists Ann as a viewer" : "; Bo lists no viewer");
        return shows && listed ? ms : -1;
    }
    // Bo stops Ann's viewing; Ann's window says so.
    bool boStops(std::string& seen) {
        Node stop = waitForPrefix(false, "Stop ", 5s);
        if (!stop || !stop.act()) return (seen = "no viewer card at Bo's to stop", false);
        const bool said = bool(waitFor(ann(), Role::label, "The session has ended.", 20s));
        seen = said ? "Ann's window says the session has ended" : "Ann's window says nothing";
        return said;
    }

    // Drags the file `name` (300 kB of text) from a drag source on Ann's screen onto the viewer's
    // picture; whether it arrives whole in Bo's Downloads folder and Ann is told so.
    bool dropFile(const std::string& name, const std::string& shot, std::string& seen) {
        const auto box = frame();
        if (box.width <= 0) return (seen = "no viewer window", false);
        const auto file = folder_.path() / name;
        std::string text;
        for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i) + " of the relayed file\n";
        std::ofstream(file) << text;
        // The drag source sits where the picture is not.
        const int sx = box.x > 100 ? 10 : 1180, sy = 10;
        // A file of this drag's own: the words of an earlier drag would pass every wait below
        // before this drag's source even shows.
        const auto said = folder_.path() / (name + ".drag.out");
        fs::remove(said);
        const pid_t source = testing::shell::spawn(
            {"/bin/sh", "-c", std::string("exec ") + ORBENVAILE_E2E_CLIPBOARD + " drag " + std::to_string(sx) + " " +
                                  std::to_string(sy) + " '" + file.string() + "' > '" + said.string() + "'"},
            {"DISPLAY=" + xvfb_->display(), "QT_QPA_PLATFORM=xcb"}, true);
        const auto saidText = [&] {
            std::ifstream in(said);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        };
        waitUntil([&] { return saidText().find("ready") != std::string::npos; }, 10s);
        const int tx = box.x + box.width / 2, ty = box.y + box.height / 2;
        const std::string xdotool = "DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool";
        const auto says = [&](const char* what) { return saidText().find(what) != std::string::npos; };
        // Each step waits for the source to have taken the last: a loaded machine may be slow to
        // start the drag or to hear the picture accept it, and a release before that drops nothing.
        run(xdotool + " mousemove " + std::to_string(sx + 40) + " " + std::to_string(sy + 40));
        waitUntil([&] { return says("pointer in"); }, 10s);
        // A press the source never hears (seen now and then on the second drag of a run) is
        // pressed again, as a person would; the row says so.
        run(xdotool + " mousedown 1");
        const bool pressedOnce = waitUntil([&] { return says("pressed"); }, 3s);
        if (!pressedOnce) run(xdotool + " mouseup 1 mousedown 1");
        waitUntil([&] { return says("dragging"); }, 10s);
        std::string line = xdotool;
        for (int i = 1; i <= 8; ++i)
            line += " mousemove " + std::to_string(sx + 40 + (tx - sx - 40) * i / 8) + " " +
                    std::to_string(sy + 40 + (ty - sy - 40) * i / 8) + " sleep 0.05";
        run(line);
        waitUntil([&] { return says("accepted"); }, 10s);
        run(xdotool + " mouseup 1");
        waitUntil([&] { return says("taken") || says("refused"); }, 30s);
        ::kill(source, SIGTERM);
        ::waitpid(source, nullptr, 0);
        const auto arrived = bo_->home() / "Downloads" / file.filename();
        const bool whole = waitUntil(
            [&] {
                std::ifstream in(arrived);
                return std::string((std::istreambuf_iterator<char>(in)), {}) == text;
            },
            30s, 250ms);
        const bool told = bool(waitForPrefix(true, file.filename().string() + " is in the Downloads folder there", 10s));
        // Where it went instead, and what Bo's log says of files.
        std::string elsewhere, boSays;
        std::error_code walk;
        for (auto it = fs::recursive_directory_iterator(bo_->home(), walk); !walk && it != fs::recursive_directory_iterator();
             it.increment(walk))
            if (it->path().filename() == file.filename() && it->path() != arrived) elsewhere += " " + it->path().string();
        const std::string log = logOf(*bo_);
        for (std::size_t at = 0; (at = log.find(" file ", at)) != std::string::npos; ++at)
            boSays += " \"" + log.substr(at + 1, log.find('\n', at) - at - 1) + "\"";
        shoot(xvfb_->display(), shot);
        std::error_code ec;
        const auto size = fs::file_size(arrived, ec);
        std::string dragSaid = saidText();
        std::replace(dragSaid.begin(), dragSaid.end(), '\n', ' ');
        if (!pressedOnce) dragSaid = "(pressed twice) " + dragSaid;
        seen = "drag " + (dragSaid.empty() ? std::string("said nothing") : dragSaid.substr(0, dragSaid.size() - 1)) +
               "; at Bo's: " + (ec ? std::string("no file") : std::to_string(size) + " of " + std::to_string(text.size()) + " bytes") +
               (told ? "; Ann is told it is in the Downloads folder there" : "; Ann is not told") +
               (elsewhere.empty() ? "" : "; found at" + elsewhere) + (boSays.empty() ? "" : "; Bo's log:" + boSays);
        return whole && told;
    }

    bool boHearsTone(bool wanted, double& amplitude) {
        return waitUntil(
            [&] {
                const auto samples = boRoom_->heard();
                if (samples.size() < 24000) return false;
                amplitude = OrbenvaileMediaTesting::toneAmplitude(
                    std::span<const float>(samples.data() + samples.size() - 24000, 24000), 1, 0, 48000, 440);
                return wanted ? amplitude > 0.05 : amplitude < 0.02;
            },
            20s, 250ms);
    }

    void report(const std::string& name) {
        std::ostringstream table;
        table << "| control | expected effect | seen | result |\n|---|---|---|---|\n";
        for (const auto& r : rows_) {
            const bool awaited = kAwaitingMends.contains(r.control);
            table << "| " << r.control << " | " << r.expected << " | " << r.seen << " | "
                  << (r.passed ? (awaited ? "pass (still listed as awaiting a mend)" : "pass")
                               : (awaited ? "FAIL (awaiting a mend)" : "FAIL"))
                  << " |\n";
        }
        table << "\nrelay counts over the run: " << countsLine(allCounts()) << "\n";
        for (const auto& line : figures_) table << line << "\n";
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        std::ofstream(fs::path(ORBENVAILE_SCREENSHOTS) / (name + "-table.md")) << table.str();
        std::ofstream(fs::path(ORBENVAILE_SCREENSHOTS) / (name + "-details.txt"))
            << details_.str() << "\n== Ann's log\n" << logOf(*app_) << "\n== Bo's log\n" << logOf(*bo_);
        std::printf("\n%s\n", table.str().c_str());
        for (const auto& r : rows_) {
            const bool awaited = kAwaitingMends.contains(r.control);
            if (!r.passed && !awaited) ADD_FAILURE() << r.control << ": expected " << r.expected << ", seen " << r.seen;
            if (r.passed && awaited)
                std::printf("NOTE: \"%s\" passed though listed in kAwaitingMends\n", r.control.c_str());
        }
    }

    std::unique_ptr<SideNetwork> annNet_, boNet_;
    std::unique_ptr<LoopbackBridge> annBridge_, boBridge_;
    // Ann views Bo through the relay, which then stops for each of `outages` (seconds) in turn.
    void outlastsRestarts(const std::vector<int>& outages, const std::string& name);

    std::unique_ptr<TestRelay> relay_;
    std::uint16_t relayPort_ = 0;
    TestRelayCounts earlier_;
    std::vector<Row> rows_;
    std::vector<std::string> figures_;
    std::ostringstream details_;
    std::string why_;
};

// The screen session: direct while the hub forwards, then through the relay once it does not;
// a click, a dropped file, and the relay going away and coming back mid-session.
TEST_F(RelayEndToEnd, TheScreenSessionGoesThroughTheRelayWhenNoPathLeadsDirect) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    long direct = -1, relayed = -1;

    ASSERT_TRUE(SideNetwork::setForwarding(true));
    row("hub forwards: Ask to see their screen, Bo's Allow control", "Bo's picture at Ann's, directly (the relay joins nothing)",
        [&](std::string& seen) {
            const auto joins = relay_->counts().joins;
            direct = askAndAllow("relay-01-direct", seen);
            const auto path = lastPath();
            seen += "; Ann's path: \"" + path.first + "\"; relay joins " + std::to_string(relay_->counts().joins - joins);
            return direct >= 0 && relay_->counts().joins == joins;
        });
    // Bo's home starts without a Downloads folder, as a fresh account's may: his copy makes it.
    row("direct viewer: a file dropped on the picture (Bo has no Downloads folder)",
        "the file, whole, in Bo's new Downloads folder; Ann is told", [&](std::string& seen) {
            if (fs::exists(bo_->home() / "Downloads")) return (seen = "Bo's home already has a Downloads folder", false);
            return dropFile("direct-notes.txt", "relay-01b-ann-file-sent-direct", seen);
        });
    row("Bo's main window: Stop (viewer), direct", "Ann's viewer window says the session has ended",
        [&](std::string& seen) { return boStops(seen); });
    ASSERT_TRUE(SideNetwork::setForwarding(false));

    row("no path: Ask to see their screen, Bo's Allow control", "Bo's picture at Ann's, through the relay",
        [&](std::string& seen) {
            const auto joins = relay_->counts().joins;
            relayed = askAndAllow("relay-02-relayed", seen);
            const auto path = lastPath();
            seen += "; Ann's path: \"" + path.first + "\"; relay joins " + std::to_string(relay_->counts().joins - joins);
            return relayed >= 0 && relay_->counts().joins > joins;
        });
    figures_.push_back("time from Allow to the first picture: direct " + std::to_string(direct) + " ms, relayed " +
                       std::to_string(relayed) + " ms");
    std::printf("%s\n", figures_.back().c_str());

    // Dropped while viewing, as in the direct row: the drop does not need control.
    row("relayed viewer: a file dropped on the picture", "the file, whole, in Bo's Downloads folder; Ann is told",
        [&](std::string& seen) { return dropFile("relayed-notes.txt", "relay-03-ann-file-sent", seen); });
    row("relayed viewer: Mode: View Only > View & Control", "the mode is control", [&](std::string& seen) {
        Node mode = waitFor(ann(), Role::pushButton, "Mode: View Only", 2s);
        if (!mode || !mode.act()) return (seen = "no mode button", false);
        std::this_thread::sleep_for(1s);
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool key --delay 150 Down Down Return");
        const bool set = bool(waitFor(ann(), Role::pushButton, "Mode: View & Control", 10s));
        seen = set ? "mode set" : "mode unchanged";
        return set;
    });
    row("relayed viewer: a click on the picture", "Bo's pointer moves to the place clicked; Bo is told he is controlled",
        [&](std::string& seen) {
            const auto box = frame();
            if (box.width <= 0) return (seen = "no viewer window", false);
            const std::string before = pointer(boDisplay());
            // A third of the way across and two thirds down: (341, 426) of Bo's 1024 x 640.
            run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " + std::to_string(box.x + box.width / 3) +
                " " + std::to_string(box.y + box.height * 2 / 3) + " click 1");
            std::string after;
            const bool moved = waitUntil([&] { return (after = pointer(boDisplay())) != before; }, 10s);
            int x = -1, y = -1;
            std::sscanf(after.c_str(), "x:%d y:%d", &x, &y);
            const bool there = std::abs(x - 1024 / 3) < 40 && std::abs(y - 640 * 2 / 3) < 40;
            const bool told = bool(waitUntil(
                [&] {
                    return bool(bo().findIf([](const Node& n) {
                        return n.name().find("is controlling this computer") != std::string::npos;
                    }));
                },
                10s));
            seen = "Bo's pointer " + before + " -> " + after + (told ? "; Bo is told" : "; Bo is not told");
            return moved && there && told;
        });
    row("relay stopped mid-session, back on its port once a try of Ann's found no way through",
        "Ann's window says it reconnects, Bo's drops the viewer; the session comes back", [&](std::string& seen) {
            stopRelay();
            const auto stopped = Clock::now();
            Node reconnecting = waitForPrefix(true, "Reconnecting", 30s);
            const long saidAfter = msSince(stopped);
            const std::string said = reconnecting ? reconnecting.name() : "";
            const bool boDropped = waitUntil([&] { return !waitForPrefix(false, "Stop ", 100ms); }, 5s, 100ms);
            // The relay stays away until one of Ann's tries has found no way through at all, so that
            // the session comes back over such a try, however fast or slow her tries come.
            const bool triedWithout = waitUntil(
                [&] { return logOf(*app_).find("through the relay server: cannot reach the other side") != std::string::npos; },
                30s, 250ms);
            // Back as a restarted relay would be: at once, on its port, with its key, and telling
            // Ann at once that it does not know Bo until his back-off brings his registration.
            startRelay(kRelaySeed);
            const auto back = Clock::now();
            shoot(xvfb_->display(), "relay-04-ann-relay-gone");
            shoot(boDisplay(), "relay-04-bo-relay-gone");
            const bool registered = relay_->wait([](const TestRelayCounts& c) { return c.registrations >= 1; }, 60s);
            // Should Bo be asked again, he allows it, as a person would; the row says so.
            bool askedAgain = false, allowTaken = false;
            std::size_t allowButtons = 0, allowPressed = 0;
            std::string ended;
            const bool resumed = waitUntil(
                [&] {
                    if (!askedAgain) {
                        if (Node again = boShows("Allow control")) {
                            askedAgain = true;
                            shoot(boDisplay(), "relay-04b-bo-asked-again");
                            std::this_thread::sleep_for(2 * kArmed);
                            const auto allowed = [&] {
                                const std::string log = logOf(*bo_);
                                std::size_t n = 0;
                                for (std::size_t at = 0; (at = log.find("allowed to control", at)) != std::string::npos; ++at) ++n;
                                return n;
                            };
                            const auto before = allowed();
                            // Every "Allow control" there is, that shows, is pressed: a window
                            // that went may still be in the tree.
                            std::vector<Node> buttons;
                            bo().findIf([&](const Node& n) {
                                if (n.name() == "Allow control") buttons.push_back(n);
                                return false;
                            });
                            for (const auto& b : buttons)
                                if (b.showing()) {
                                    ++allowPressed;
                                    b.act();
                                }
                            allowButtons = buttons.size();
                            allowTaken = waitUntil([&] { return allowed() > before; }, 5s);
                            shoot(boDisplay(), "relay-04c-bo-after-allow");
                        }
                    }
                    Node a = ann();
                    if (Node end = a.findIf([](const Node& n) { return n.showing() && n.name() == "The session has ended."; })) {
                        ended = "the session ended";
                        return true;
                    }
                    // Between two tries the banner says "Connecting…": not back yet either.
                    return !a.findIf([](const Node& n) {
                        return n.showing() && (n.name().starts_with("Reconnecting") || n.name().starts_with("Waiting for") ||
                                               n.name().starts_with("Connecting"));
                    });
                },
                60s, 250ms);
            const long resumedAfter = msSince(back);
            std::string pattern;
            const bool shows = ended.empty() && waitUntil(
                [&] { return patternShows(shoot(xvfb_->display(), "relay-05-ann-relay-back"), pattern); }, 15s, 500ms);
            const bool listed = ended.empty() && bool(waitForPrefix(false, "Stop ", 15s));
            shoot(xvfb_->display(), "relay-05-ann-relay-back");
            shoot(boDisplay(), "relay-05-bo-relay-back");
            const auto log = logOf(*app_);
            const auto closedAt = log.rfind(" closed: ");
            seen = (reconnecting ? "Ann's window: \"" + said + "\" " + std::to_string(saidAfter) + " ms after"
                                 : std::string("Ann's window says nothing")) +
                   (boDropped ? "; Bo's viewer card went" : "; Bo's viewer card stayed") +
                   (triedWithout ? "; Ann tried without a way through" : "; Ann did not try without the relay") +
                   (registered ? "; Bo registered again" : "; Bo did not register again") +
                   (askedAgain ? "; Bo was asked again and pressed Allow control (" + std::to_string(allowPressed) +
                                     " showing of " + std::to_string(allowButtons) + " in his tree)" +
                                     (allowTaken ? " (his copy took it)" : " (his copy did not take it)")
                               : "") +
                   (!ended.empty() ? "; " + ended + " " + std::to_string(resumedAfter) + " ms after the relay was back" +
                                         (closedAt != std::string::npos
                                              ? " (Ann's log: \"" + log.substr(closedAt + 9, log.find('\n', closedAt) - closedAt - 9) + "\")"
                                              : "")
                    : resumed ? "; session back " + std::to_string(resumedAfter) + " ms after the relay" : "; not back") +
                   (ended.empty() ? "; " + pattern + (listed ? "; Bo lists Ann again" : "; Bo lists no viewer") : "");
            // The banner blames neither side wrongly: the relay closed Ann's connection, not Bo.
            const bool relayNamed = said.find("the other side closed the connection") == std::string::npos;
            if (!relayNamed) seen += "; the banner blames Bo's side";
            return reconnecting && relayNamed && boDropped && triedWithout && registered && resumed && ended.empty() &&
                   shows && listed;
        });
    report("relay-session");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// A relayed view whose relay stops for 5, 15, 40 and 70 s and comes back answering at once: Bo's
// registration back-off (tries at +2, +6, +14, +30, +62 s, then every minute) brings him back only
// after Ann's tries have met the relay telling her it does not know him, and her view comes back
// each time. Should Bo be asked again, he allows it, as a person would. Two runs, each within the
// time a test may take.
void RelayEndToEnd::outlastsRestarts(const std::vector<int>& outages, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    long relayed = -1;
    row("no path: Ask to see their screen, Bo's Allow control", "Bo's picture at Ann's, through the relay",
        [&](std::string& seen) {
            relayed = askAndAllow("relay-30-relayed", seen);
            seen += "; Ann's path: \"" + lastPath().first + "\"";
            return relayed >= 0 && lastPath().first == "udpRelay";
        });
    if (relayed < 0) {
        report(name);
        return;
    }
    const auto allowIfAsked = [&](std::string& note) {
        std::vector<Node> buttons;
        bo().findIf([&](const Node& n) {
            if (n.name() == "Allow control" && n.showing()) buttons.push_back(n);
            return false;
        });
        if (buttons.empty()) return;
        std::this_thread::sleep_for(2 * kArmed);
        for (auto& b : buttons) b.act();
        note = "; Bo was asked again and allowed it";
    };
    for (const int down : outages) {
        const std::string name = "relay stopped " + std::to_string(down) + " s, back answering at once";
        row(name, "Ann's view comes back; the banner names the relay", [&, down](std::string& seen) {
            const auto unknownBefore = allCounts().unknown_hosts;
            // The session's end, however the window words it, is in Ann's log.
            const auto closes = [&] {
                const std::string log = logOf(*app_);
                std::size_t n = 0;
                for (std::size_t at = 0; (at = log.find(" closed: ", at)) != std::string::npos; ++at) ++n;
                return n;
            };
            const std::size_t closesBefore = closes();
            stopRelay();
            const auto stopped = Clock::now();
            Node reconnecting = waitForPrefix(true, "Reconnecting", 30s);
            const std::string said = reconnecting ? reconnecting.name() : "";
            // The outage's length is what the row is about: the relay stays away that long.
            std::this_thread::sleep_until(stopped + std::chrono::seconds(down));
            startRelay(kRelaySeed);
            const auto back = Clock::now();
            std::string asked, pattern, unknownSaid;
            bool ended = false;
            const bool resumed = waitUntil(
                [&] {
                    allowIfAsked(asked);
                    Node a = ann();
                    // The banner while the relay does not know Bo yet, once.
                    if (unknownSaid.empty())
                        if (Node u = a.findIf([](const Node& n) {
                                return n.showing() && n.name().starts_with("Reconnecting") &&
                                       n.name().find("does not know") != std::string::npos;
                            })) {
                            unknownSaid = u.name();
                            shoot(xvfb_->display(), "relay-32-ann-relay-knows-no-bo-" + std::to_string(down));
                        }
                    if (closes() > closesBefore) {
                        ended = true;
                        shoot(xvfb_->display(), "relay-33-ann-ended-" + std::to_string(down));
                        return true;
                    }
                    const bool waiting = bool(a.findIf([](const Node& n) {
                        return n.showing() && (n.name().starts_with("Reconnecting") || n.name().starts_with("Waiting for") ||
                                               n.name().starts_with("Connecting"));
                    }));
                    return !waiting && patternShows(shoot(xvfb_->display(), "relay-31-ann-back-" + std::to_string(down)), pattern);
                },
                120s, 1s);
            const long after = msSince(back);
            const auto unknown = allCounts().unknown_hosts - unknownBefore;
            const auto log = logOf(*app_);
            const auto closedAt = log.rfind(" closed: ");
            const bool relayNamed = !said.empty() && said.find("the other side closed the connection") == std::string::npos;
            // Bo's computer, as Ann reads it: that computer, not hers.
            const bool aboutBo = unknownSaid.empty() || unknownSaid.find("does not know that computer") != std::string::npos;
            seen = "Ann's window: \"" + said + "\"; the relay told Ann " + std::to_string(unknown) +
                   " times it did not know Bo" + (unknownSaid.empty() ? "" : " (\"" + unknownSaid + "\")") + asked +
                   (ended ? "; ended " + std::to_string(after) + " ms after the relay was back" +
                                (closedAt != std::string::npos
                                     ? " (Ann's log: \"" + log.substr(closedAt + 9, log.find('\n', closedAt) - closedAt - 9) + "\")"
                                     : "")
                    : resumed ? "; view back " + std::to_string(after) + " ms after the relay; " + pattern
                              : "; not back within 120 s");
            figures_.push_back("relay down " + std::to_string(down) + " s, hold 0: " +
                               (ended ? "ended" : resumed ? "view back" : "not back") + " " + std::to_string(after) +
                               " ms after the relay was back (told unknown host " + std::to_string(unknown) + " times)");
            return resumed && !ended && relayNamed && aboutBo;
        });
    }
    report(name);
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

TEST_F(RelayEndToEnd, ARelayedViewOutlastsShortRestartsOfItsRelay) { outlastsRestarts({5, 15, 40}, "relay-restarts-short"); }

TEST_F(RelayEndToEnd, ARelayedViewOutlastsALongRestartOfItsRelay) { outlastsRestarts({70}, "relay-restarts-long"); }

// A call between the two sides, through the relay only.
TEST_F(RelayEndToEnd, ACallGoesThroughTheRelay) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    openPopover(true);
    row("relayed: Ring, Bo's Accept", "both call strips connect", [&](std::string& seen) {
        Node ring = waitFor(ann(), Role::pushButton, "Ring", 20s);
        if (!ring || !ring.act()) return (seen = "no such button to press", false);
        Node accept = waitFor(bo(), Role::pushButton, "Accept", 30s);
        if (!accept) return (seen = "Bo's copy did not ring", false);
        shoot(boDisplay(), "relay-10-bo-incoming-call");
        std::this_thread::sleep_for(kArmed);
        accept.act();
        const auto connected = [&](bool ofAnn) {
            return waitUntil(
                [&] {
                    Node o = waitFor(ofAnn ? ann() : bo(), Role::pushButton, "Sharing options", 100ms);
                    return o && o.enabled();
                },
                30s);
        };
        const bool both = connected(true) && connected(false);
        shoot(xvfb_->display(), "relay-11-ann-call-strip");
        seen = std::string(both ? "both strips connected" : "not connected") + "; relay: " + countsLine(relay_->counts());
        return both;
    });
    if (annRoom_) {
        boRoom_->listen();
        annRoom_->playIntoMicrophone(440);
    }
    row("relayed call: a tone into Ann's microphone", "Bo hears it", [&](std::string& seen) {
        if (!annRoom_) return (seen = "no sound server here: " + noSound_, false);
        double amplitude = 0;
        const bool heard = boHearsTone(true, amplitude);
        seen = "440 Hz at Bo's speakers: " + std::to_string(amplitude);
        return heard;
    });
    row("relayed call strip: Mute", "Bo no longer hears Ann", [&](std::string& seen) {
        Node mute = waitFor(ann(), Role::pushButton, "Mute", 2s);
        if (!mute || !mute.act()) return (seen = "no such button to press", false);
        const bool now = bool(waitFor(ann(), Role::pushButton, "Unmute", 10s));
        if (!annRoom_) return (seen = "no sound server here: " + noSound_, false);
        double amplitude = 1;
        const bool silent = boHearsTone(false, amplitude);
        seen = std::string(now ? "button says Unmute" : "stays Mute") + "; 440 Hz at Bo's speakers: " + std::to_string(amplitude);
        return now && silent;
    });
    row("relayed call strip: End call", "Bo's strip goes", [&](std::string& seen) {
        Node end = waitFor(ann(), Role::pushButton, "End call", 2s);
        if (!end || !end.act()) return (seen = "no such button to press", false);
        const bool gone = goneFrom(false, Role::pushButton, "End call", 15s);
        seen = gone ? "Bo's strip gone" : "Bo's strip stays";
        return gone;
    });
    report("relay-call");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// What a person who asks is told when no session can be made: each ends within the product's
// time-outs and says why, in the main window where she asked.
TEST_F(RelayEndToEnd, WithoutAWayThroughAnnIsToldWhy) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // What a row left behind goes first: a request still waiting is withdrawn, and alerts are
    // dismissed until none comes for a few seconds.
    const auto settle = [&] {
        if (Node withdraw = ann().findIf([](const Node& n) { return n.showing() && n.name() == "Withdraw the request"; }))
            withdraw.act();
        for (int i = 0; i < 5; ++i) {
            Node ok = ann().findIf([](const Node& n) { return n.showing() && n.name() == "OK"; });
            if (!ok && i > 0 &&
                !waitUntil([&] { return bool(ann().findIf([](const Node& n) { return n.showing() && n.name() == "OK"; })); }, 3s))
                break;
            if (ok) ok.act();
        }
    };
    // The longest a failure may take to be told: the host's own wait for an answer (30 s), the
    // direct attempt's (2 s) and the relay's (3 s), with room to spare.
    constexpr auto kToldWithin = 45s;
    // Ask, then wait for the failure to show in Ann's main window, within the time-outs and
    // naming the cause (`cause`, when given, is in the text).
    const auto askFails = [&](const std::string& shot, const std::string& cause, std::string& seen) {
        openPopover(true);
        settle();
        const auto before = annShowing();
        Node ask = waitFor(ann(), Role::pushButton, kAsk, 10s);
        if (!ask || !ask.act()) return (seen = "no \"" + std::string(kAsk) + "\" to press", false);
        const auto pressed = Clock::now();
        Node told;
        std::set<std::string> fresh;
        waitUntil(
            [&] {
                told = ann().findIf([&](const Node& n) {
                    return n.showing() && n.name().starts_with(label(kBo) + ": ") && !before.contains(n.name());
                });
                if (told) return true;
                return bool(boShows("Allow control"));
            },
            kToldWithin + 15s, 500ms);
        const long ms = msSince(pressed);
        for (const auto& n : annShowing())
            if (!before.contains(n)) fresh.insert(n);
        shoot(xvfb_->display(), shot);
        std::string news;
        for (const auto& n : fresh) news += " \"" + n + "\"";
        if (boShows("Allow control")) {
            seen = "Bo was asked after " + std::to_string(ms) + " ms";
            if (Node decline = boShows("Decline")) decline.act();
            return false;
        }
        seen = told ? "told after " + std::to_string(ms) + " ms: \"" + told.name() + "\""
                    : "nothing said within " + std::to_string(ms) + " ms; newly showing:" + news;
        const bool named = told && told.name().find(cause) != std::string::npos;
        if (told && !named) seen += "; the text does not say \"" + cause + "\"";
        settle();
        return told && named && ms <= std::chrono::duration_cast<std::chrono::milliseconds>(kToldWithin).count();
    };
    row("no path, Bo's computer never answers (its network gone)", "Ann is told, within 45 s, that no answer came",
        [&](std::string& seen) {
            // The relay still holds Bo's registration and announces Ann to it; nothing reaches Bo.
            boNet_->setLink(false);
            const bool told = askFails("relay-20-ann-host-silent", "", seen);
            seen += "; relay notices " + std::to_string(relay_->counts().notices) + ", joins " +
                    std::to_string(relay_->counts().joins);
            boNet_->setLink(true);
            return told;
        });
    row("no path, the relay does not know Bo's computer",
        "Ann is told, within 45 s, that the relay server does not know the computer", [&](std::string& seen) {
        // A relay of another key on the relay's port: Bo's registration is refused there.
        startRelay(kRelaySeed + 1);
        const bool refused = relay_->wait([](const TestRelayCounts& c) { return c.refused_registrations >= 1; }, 60s);
        // About Bo's computer, as Ann reads it: that computer, not hers.
        const bool told = askFails("relay-21-ann-unknown-host", "does not know that computer", seen);
        seen += std::string(refused ? "; Bo's registration refused there" : "; Bo did not try to register there") +
                "; viewers told unknown host: " + std::to_string(relay_->counts().unknown_hosts);
        return told && relay_->counts().unknown_hosts >= 1;
    });
    row("no path, the relay down", "Ann is told, within 45 s, that the relay server cannot be reached", [&](std::string& seen) {
        stopRelay();
        // The viewer's own words for a relay it cannot reach.
        return askFails("relay-22-ann-relay-down", "through the relay server: cannot reach", seen);
    });
    report("relay-failures");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

}  // namespace
}  // namespace app_e2e
