// The program hosting a Wayland session end to end: the host process of the end-to-end build runs
// in the headless Wayland seat (its screen through the ScreenCast portal, its input through the
// compositor's virtual devices; its own windows on an X server of their own), the viewer process
// on another X server opens it with a guest code over loopback. The viewer's window shows the
// Wayland screen (the test client's known picture) and its click lands on the test client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "WaylandRoles.hpp"
#include "testing/wayland/OutputPixels.hpp"
#include "testing/wayland/ProbePicture.hpp"

namespace OrbenvaileWaylandTesting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f)) out += buffer;
        ::pclose(f);
    }
    return out;
}

class WaylandEndToEnd : public WaylandRoles {
protected:
    void SetUp() override {
        for (const char* tool : {"import", "convert", "compare", "xdotool"}) {
            if (!testing::shell::installed(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        startSeat();
    }

    // Luma PSNR in dB between the known picture and `area` ("WxH+X+Y") of the viewer's screen
    // brought to the picture's size; -1 when it cannot be measured.
    double lumaPsnr(const std::string& area) {
        const auto file = [&](const char* name) { return (root_ / name).string(); };
        if (!fs::exists(file("expected-y.png"))) {
            {
                std::ofstream out(file("expected.ppm"), std::ios::binary);
                out << "P6\n" << width << " " << height << "\n255\n";
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const auto c = probeColour(x, y, width, height);
                        const char rgb[3] = {char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF)};
                        out.write(rgb, 3);
                    }
            }
            run("convert " + file("expected.ppm") + " -colorspace Gray " + file("expected-y.png"));
        }
        run("DISPLAY=" + viewerX_->display() + " import -window root " + file("viewer.png"));
        run("convert " + file("viewer.png") + " -crop " + area + " +repage -resize 1280x800! -colorspace Gray " +
            file("viewer-y.png"));
        const auto out = run("compare -metric PSNR " + file("expected-y.png") + " " + file("viewer-y.png") + " null:");
        compared_ = out;
        if (out.rfind("inf", 0) == 0) return 1000;
        try {
            return std::stod(out);
        } catch (...) {
            return -1;
        }
    }

    // Waits for `done` while the test client draws again now and then: the compositor sends
    // pictures only for damage.
    bool redrawing(const std::function<bool()>& done, int ms) {
        return waitFor(
            [&] {
                probe_->send("redraw");
                return done();
            },
            ms);
    }

    // Waits until the viewer draws the host's picture with control granted, then reads where the
    // picture lies on the viewer's screen into `px`, `py`, `pw` and `ph`; a fatal failure where it
    // never does.
    void awaitControlledPicture(int& px, int& py, int& pw, int& ph) {
        const auto hostLog = root_ / "host.log";
        const auto viewerLog = root_ / "viewer.log";
        ASSERT_TRUE(redrawing(
            [&] {
                const auto log = readAll(viewerLog);
                return (log.find("picture drawn\n") != std::string::npos &&
                        log.find("control granted\n") != std::string::npos) ||
                       log.find("failed") != std::string::npos;
            },
            90000))
            << readAll(viewerLog) << "host:\n"
            << readAll(hostLog) << "host's log file:\n"
            << readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
        const auto seen = readAll(viewerLog);
        ASSERT_NE(seen.find("picture drawn\n"), std::string::npos) << seen;
        ASSERT_NE(seen.find("control granted\n"), std::string::npos) << seen;
        std::istringstream(seen.substr(seen.find("picture at ") + 11)) >> px >> py >> pw >> ph;
        ASSERT_GT(pw, 0) << seen;
    }

    std::string compared_;  // what the last comparison said
};

TEST_F(WaylandEndToEnd, TheViewerSeesTheWaylandScreenAndItsClickLandsOnTheTestClient) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const auto hostLog = root_ / "host.log";

    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_NO_FATAL_FAILURE(awaitControlledPicture(px, py, pw, ph));
    const std::string area =
        std::to_string(pw) + "x" + std::to_string(ph) + "+" + std::to_string(px) + "+" + std::to_string(py);
    double psnr = -1;
    redrawing([&] { return (psnr = lumaPsnr(area)) > 30; }, 30000);
    EXPECT_GT(psnr, 30) << "luma PSNR in dB; compare said: " << compared_;
    const fs::path shots = ORBENVAILE_SCREENSHOTS;
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    fs::copy_file(root_ / "viewer.png", shots / "viewer-of-wayland-host.png", fs::copy_options::overwrite_existing,
                  ignored);

    // A click a quarter into the picture lands at the same point of the test client, (320, 200).
    const auto clickX = std::to_string(px + pw / 4), clickY = std::to_string(py + ph / 4);
    std::optional<std::size_t> pressed;
    waitFor(
        [&] {
            run("DISPLAY=" + viewerX_->display() + " xdotool mousemove " + clickX + " " + clickY + " click 1");
            pressed = probe_->waitFrom(
                0, [](const std::string& l) { return l == "button 272 pressed"; }, 2s);
            return pressed.has_value();
        },
        30000);
    ASSERT_TRUE(pressed) << "no click reached the test client; host:\n" << readAll(hostLog);
    const auto lines = probe_->lines();
    double x = -100, y = -100;
    for (std::size_t i = 0; i < *pressed; ++i) {
        std::istringstream line(lines[i]);
        std::string word;
        line >> word;
        if (word == "motion" || word == "enter") line >> x >> y;
    }
    EXPECT_NEAR(x, 320, 3);
    EXPECT_NEAR(y, 200, 3);
    std::printf(
        "wayland host: picture %dx%d at (%d, %d); luma PSNR %.1f dB; the click for (320, 200) landed at "
        "(%.0f, %.0f)\n",
        pw, ph, px, py, psnr, x, y);
    const auto hostFile = readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    EXPECT_NE(hostFile.find("hosting on port "), std::string::npos) << hostFile;

    EXPECT_EQ(testing::shell::quitAsLogoutDoes(viewer_), 0);
    viewer_ = -1;
    EXPECT_EQ(testing::shell::quitAsLogoutDoes(host_), 0);
    host_ = -1;
}

// While a request window asks the person at a Wayland host, the controller's input is dropped: on
// this session nothing tells the controller's press on "Allow control" from the person's. The host's
// control banner says the input waits and names no shortcut (none works here); once the window is
// answered, new input lands, and none of what was dropped.
TEST_F(WaylandEndToEnd, ARequestWindowHoldsTheControllersInputBackUntilAnswered) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const auto hostLog = root_ / "host.log";
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_NO_FATAL_FAILURE(awaitControlledPicture(px, py, pw, ph));
    const auto click = [&](int fx, int fy) {
        run("DISPLAY=" + viewerX_->display() + " xdotool mousemove " + std::to_string(px + pw * fx / 8) + " " +
            std::to_string(py + ph * fy / 8) + " click 1");
    };
    const auto pressed = [](const std::string& l) { return l == "button 272 pressed"; };
    const auto countFrom = [&](std::size_t from, const std::function<bool(const std::string&)>& match) {
        const auto lines = probe_->lines();
        return std::count_if(lines.begin() + std::min(from, lines.size()), lines.end(), match);
    };

    // Where on the test client each click sent from the viewer lands (eighths of the picture).
    struct Spot {
        double x, y;
    };
    const auto spotOf = [](int fx, int fy) { return Spot{width * fx / 8.0, height * fy / 8.0}; };
    const Spot heldSpot = spotOf(5, 5), laterSpot = spotOf(6, 6);
    const auto near = [](Spot a, Spot b) { return std::abs(a.x - b.x) <= 8 && std::abs(a.y - b.y) <= 8; };
    // The presses from line `from` on, each where the pointer stood, as the client's lines tell.
    const auto pressesFrom = [&](std::size_t from) {
        std::vector<Spot> out;
        Spot at{-100, -100};
        const auto lines = probe_->lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::istringstream line(lines[i]);
            std::string word;
            line >> word;
            if (word == "motion" || word == "enter") line >> at.x >> at.y;
            if (i >= from && pressed(lines[i])) out.push_back(at);
        }
        return out;
    };

    // Control first works: a click lands, and the host's banner names the controller, no shortcut.
    std::optional<std::size_t> first;
    waitFor(
        [&] {
            click(2, 2);
            first = probe_->waitFrom(0, pressed, 2s);
            return first.has_value();
        },
        30000);
    ASSERT_TRUE(first) << "no click reached the test client; host:\n" << readAll(hostLog);
    EXPECT_TRUE(waitFor(
        [&] {
            return readAll(hostLog).find("banner: E2E viewer is controlling this computer | Stop\n") !=
                   std::string::npos;
        },
        kWorkCeilingMs))
        << readAll(hostLog);

    // The host's person is asked: the controller's clicks and moves are dropped.
    std::ofstream(root_ / "ask") << "\n";
    ASSERT_TRUE(waitFor([&] { return readAll(hostLog).find("asked\n") != std::string::npos; }, kWorkCeilingMs))
        << readAll(hostLog);
    const std::string heldBanner =
        "banner: E2E viewer controls this computer: their input waits until you answer | Stop\n";
    EXPECT_TRUE(waitFor([&] { return readAll(hostLog).find(heldBanner) != std::string::npos; }, kWorkCeilingMs))
        << readAll(hostLog);
    const std::size_t heldFrom = probe_->lines().size();
    for (int i = 0; i < 3; ++i) click(5, 5);
    // The viewer's clicks have left it: they would have landed within this time.
    std::this_thread::sleep_for(3s);
    run("DISPLAY=" + hostX_->display() + " import -window root " + (root_ / "host-asked.png").string());
    EXPECT_EQ(countFrom(heldFrom, pressed), 0) << "a click landed while the person was asked";
    EXPECT_EQ(countFrom(heldFrom, [](const std::string& l) { return l.rfind("motion", 0) == 0; }), 0)
        << "the pointer moved while the person was asked";

    // Answered: the banner is as before, and the next click lands alone.
    std::ofstream(root_ / "answer") << "\n";
    ASSERT_TRUE(
        waitFor([&] { return readAll(hostLog).find("answered the ask\n") != std::string::npos; }, kWorkCeilingMs))
        << readAll(hostLog);
    const std::size_t after = probe_->lines().size();
    std::optional<std::size_t> again;
    waitFor(
        [&] {
            click(6, 6);
            again = probe_->waitFrom(after, pressed, 2s);
            return again.has_value();
        },
        20000);
    ASSERT_TRUE(again) << "no click reached the test client after the answer; host:\n" << readAll(hostLog);
    std::this_thread::sleep_for(1s);
    // The retry sends a click every 2 s until one lands, so a slow machine lands several; each one
    // lands where it was sent. A held click would land where the held ones were sent.
    const auto landings = pressesFrom(after);
    EXPECT_GE(landings.size(), 1u);
    for (const auto& at : landings) {
        EXPECT_FALSE(near(at, heldSpot)) << "a click dropped while asked landed later, at (" << at.x << ", " << at.y
                                         << ")";
        EXPECT_TRUE(near(at, laterSpot)) << "a click landed at (" << at.x << ", " << at.y << ")";
    }
    const auto log = readAll(hostLog);
    EXPECT_NE(log.find("banner: E2E viewer is controlling this computer | Stop\n", log.find(heldBanner)),
              std::string::npos)
        << "the banner still says the input waits; host:\n"
        << log;
    const auto hostFile = readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    EXPECT_NE(hostFile.find("remote input held back while this computer's person is asked"), std::string::npos)
        << hostFile;
    const fs::path shots = fs::path(ORBENVAILE_SCREENSHOTS) / "capture";
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    fs::copy_file(root_ / "host-asked.png", shots / "wayland-host-asked-input-held.png",
                  fs::copy_options::overwrite_existing, ignored);

    EXPECT_EQ(testing::shell::quitAsLogoutDoes(viewer_), 0);
    viewer_ = -1;
    EXPECT_EQ(testing::shell::quitAsLogoutDoes(host_), 0);
    host_ = -1;
}

// With its windows on the compositor itself, the host shows its control banner as soon as the viewer
// controls, at the top centre of the output and with no window under it, as the output's pixels
// tell; the person's click on its Stop ends control: the controller's clicks land no more, and the
// banner goes.
TEST_F(WaylandEndToEnd, OnTheCompositorThePersonsClickOnTheBannersStopEndsControl) {
    ASSERT_NO_FATAL_FAILURE(startBoth(std::string()));
    const auto hostLog = root_ / "host.log";
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_NO_FATAL_FAILURE(awaitControlledPicture(px, py, pw, ph));
    // A click from the viewer lands on the host's screen: on the test client or the host's own
    // test window, whichever lies there.
    const auto landed = [&](std::size_t probeFrom, std::size_t hostFrom) {
        const auto lines = probe_->lines();
        for (std::size_t i = probeFrom; i < lines.size(); ++i)
            if (lines[i] == "button 272 pressed") return true;
        return readAll(hostLog).find("\nclick ", hostFrom) != std::string::npos;
    };
    const auto viewerClick = [&] {
        run("DISPLAY=" + viewerX_->display() + " xdotool mousemove " + std::to_string(px + pw / 4) + " " +
            std::to_string(py + ph * 3 / 4) + " click 1");
    };
    ASSERT_TRUE(waitFor(
        [&] {
            viewerClick();
            return waitFor([&] { return landed(0, 0); }, 2000);
        },
        30000))
        << "no click of the controller landed; host:\n"
        << readAll(hostLog);

    const fs::path shots = ORBENVAILE_SCREENSHOTS;
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    const auto picture = root_ / "output.ppm";
    std::optional<OutputPicture> shot;
    std::optional<BannerBox> banner;
    ASSERT_TRUE(waitFor(
        [&] {
            shot = outputPicture(*seat_, "HEADLESS-1", picture);
            banner = shot ? bannerIn(*shot) : std::nullopt;
            return banner.has_value();
        },
        15000))
        << "no control banner at the top centre of the host's output; host:\n"
        << readAll(hostLog);
    run("convert " + picture.string() + " " + (shots / "wayland-host-banner-while-controlled.png").string());
    // The test client's window is made to start below it (the exclusive zone).
    const int below = height - banner->bottom - 1;
    EXPECT_TRUE(probe_->waitFor(
        [&](const std::string& l) {
            int w = 0, h = 0;
            return std::sscanf(l.c_str(), "configure %d %d", &w, &h) == 2 && h > 0 && h <= below;
        },
        10s))
        << "the test client's window lies under the banner";

    const auto stop = stopIn(*shot, *banner);
    ASSERT_TRUE(stop) << "no Stop in the banner";
    Orbenvaile::wayland::WlrootsInputPoster person(seat_->waylandSocket());
    ASSERT_TRUE(person.usable()) << "the seat offers no virtual pointer";
    using Action = Orbenvaile::control::InputPoster::MouseAction;
    using Button = Orbenvaile::control::InputPoster::Button;
    const Orbenvaile::control::InputPoster::Point at{double(stop->first), double(stop->second)};
    person.mouse(Action::moved, Button::left, at, 0, 0);
    person.mouse(Action::down, Button::left, at, 1, 0);
    person.mouse(Action::up, Button::left, at, 1, 0);
    person.sync();
    EXPECT_TRUE(
        waitFor([&] { return programLog("host").find("control taken back") != std::string::npos; }, kWorkCeilingMs))
        << "the click on Stop did not take control back; host:\n"
        << programLog("host");
    EXPECT_TRUE(waitFor(
        [&] {
            shot = outputPicture(*seat_, "HEADLESS-1", picture);
            return shot && !bannerIn(*shot);
        },
        15000))
        << "the banner stayed once control ended";
    run("convert " + picture.string() + " " + (shots / "wayland-host-banner-after-stop.png").string());

    // The controller's clicks land no more.
    const std::size_t probeFrom = probe_->lines().size();
    const std::size_t hostFrom = readAll(hostLog).size();
    for (int i = 0; i < 3; ++i) viewerClick();
    // They would have landed within this time, as the first did.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(landed(probeFrom, hostFrom)) << "a click of the controller landed after Stop";

    EXPECT_EQ(testing::shell::quitAsLogoutDoes(viewer_), 0);
    viewer_ = -1;
    EXPECT_EQ(testing::shell::quitAsLogoutDoes(host_), 0);
    host_ = -1;
}

// Started on a Wayland session where no X server answers and nobody named a platform, the program
// runs on the compositor itself (Qt's Wayland plugin) and its consent buttons judge by what it
// posted for controllers, so the person's own key counts: the person tabs to "Allow control" of a
// screen request and presses Space, and the window takes it. The person's keys come from a virtual
// keyboard of the test's own on the seat (the seat has no device of a person's own), which the
// program did not post through.
TEST_F(WaylandEndToEnd, OnTheCompositorItselfThePersonsOwnSpaceAllowsControl) {
    const auto hostLog = root_ / "host.log";
    host_ = start("host", "",
                  {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + seat_->waylandSocket(),
                   "DBUS_SESSION_BUS_ADDRESS=" + seat_->busAddress()});
    ASSERT_TRUE(waitFor([&] { return readAll(hostLog).find("hosting\n") != std::string::npos; }, 60000))
        << readAll(hostLog);
    Orbenvaile::wayland::WlrootsInputPoster person(seat_->waylandSocket());
    ASSERT_TRUE(person.usable()) << "the seat offers no virtual keyboard";
    const auto tap = [&](std::uint16_t key) {
        person.key(key, true, false, 0);
        person.key(key, false, false, 0);
        person.sync();
    };
    constexpr std::uint16_t tab = 48, space = 49;  // the control service's key codes
    const auto hostLines = [&] {
        const auto log = readAll(hostLog);
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    };
    const auto focusedOn = [&](const std::string& name) {
        const auto log = readAll(hostLog);
        const auto at = log.rfind("focus ");
        return at != std::string::npos && log.compare(at, log.find('\n', at) - at, "focus " + name) == 0;
    };

    std::ofstream(root_ / "ask") << "\n";
    ASSERT_TRUE(waitFor([&] { return readAll(hostLog).find("asked\n") != std::string::npos; }, kWorkCeilingMs))
        << readAll(hostLog);
    std::this_thread::sleep_for(1s);  // the window takes presses half a second after it shows
    for (int i = 0; i < 20 && !focusedOn("allowControl"); ++i) {
        const auto before = hostLines();
        tap(tab);
        waitFor([&] { return hostLines() != before; }, kWorkCeilingMs);
    }
    ASSERT_TRUE(focusedOn("allowControl")) << "the person's Tab never reached \"Allow control\"; host:\n"
                                           << readAll(hostLog);
    tap(space);
    EXPECT_TRUE(
        waitFor([&] { return readAll(hostLog).find("the ask was answered in its window\n") != std::string::npos; },
                kWorkCeilingMs))
        << "the person's own Space on \"Allow control\" was not taken; host:\n"
        << readAll(hostLog);

    EXPECT_EQ(testing::shell::quitAsLogoutDoes(host_), 0);
    host_ = -1;
}

}  // namespace
}  // namespace OrbenvaileWaylandTesting
