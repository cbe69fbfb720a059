// The layer banners on a headless sway seat of their own, judged by the pixels of each output as a
// screencopy (grim) takes them, and by what the seat's test client is given.
#include "Orbenvaile/platform/layer_shell/LayerBanners.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace Orbenvaile::layer_shell {
namespace {

using namespace std::chrono_literals;
using OrbenvaileWaylandTesting::ChildProcess;
using OrbenvaileWaylandTesting::WaylandSeat;

constexpr int seatWidth = 1280, seatHeight = 800;
constexpr int bannerWidth = 300, bannerHeight = 40;
const QRect stopArea(220, 8, 64, 24);
constexpr QRgb bannerColour = 0xFFFF00FF, stopColour = 0xFFFFFFFF;

bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class LayerBannersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "orbenvaile-layer-shell-tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        if (QStandardPaths::findExecutable("grim").isEmpty()) GTEST_SKIP() << "grim is not installed";
        std::string why;
        seat_ = WaylandSeat::start({seatWidth, seatHeight, "#202020", false}, why);
        if (!seat_) GTEST_SKIP() << why;
        // The seat has a keyboard once the person's virtual one is there.
        person_ = std::make_unique<wayland::WlrootsInputPoster>(seat_->waylandSocket());
        ASSERT_TRUE(person_->usable()) << "the seat offers no virtual pointer and keyboard";
        probe_ = seat_->startProbe(why);
        ASSERT_TRUE(probe_) << why;
        ASSERT_TRUE(probe_->waitForLine("configure 1280 800", 10s));
        ASSERT_TRUE(probe_->waitForLine("keyboard", 10s)) << "the test client never had the keyboard";
        banners_ = LayerBanners::connect(seat_->waylandSocket());
        ASSERT_TRUE(banners_) << "sway offers no layer shell";
    }

    BannerContent content(int* stops) {
        BannerContent c;
        c.width = bannerWidth;
        c.height = bannerHeight;
        c.paint = [](QImage& target) {
            QPainter p(&target);
            p.fillRect(QRect(0, 0, bannerWidth, bannerHeight), QColor::fromRgba(bannerColour));
            p.fillRect(stopArea, QColor::fromRgba(stopColour));
        };
        c.stop = stopArea;
        c.onStop = [stops] { ++*stops; };
        return c;
    }

    // What `output` shows now, at its own scale; null when grim failed.
    QImage shot(const std::string& output, const std::string& name = {}) {
        const std::string file = temp_.filePath(QString::fromStdString(output) + ".png").toStdString();
        std::string said;
        auto environment = seat_->environment();
        if (OrbenvaileWaylandTesting::runProgram({"grim", "-o", output, file}, environment, 20s, &said) != 0) {
            ADD_FAILURE() << "grim: " << said;
            return {};
        }
        QImage image(QString::fromStdString(file));
        if (!name.empty()) {
            const QString shots = ORBENVAILE_SCREENSHOTS;
            QDir().mkpath(shots);
            image.save(shots + "/" + QString::fromStdString(name));
        }
        return image.convertToFormat(QImage::Format_RGB32);
    }
    // Whether the banner lies at the top centre of `output` (`width` logical pixels wide), and
    // nothing of it elsewhere: its colour all over its box, Stop where it is, the background around.
    bool bannerAt(const std::string& output, int width, int scale = 1, const std::string& name = {}) {
        const QImage image = shot(output, name);
        if (image.isNull()) return false;
        const int left = (width - bannerWidth) / 2, top = LayerBanners::topMargin;
        const auto at = [&](int x, int y) { return image.pixel(x * scale, y * scale) | 0xFF000000; };
        return at(left + 2, top + 2) == bannerColour && at(left + bannerWidth - 3, top + bannerHeight - 3) == bannerColour &&
               at(left + stopArea.center().x(), top + stopArea.center().y()) == stopColour &&
               at(left - 3, top + 20) != bannerColour && at(left + bannerWidth + 2, top + 20) != bannerColour &&
               at(width / 2, top - 3) != bannerColour && at(width / 2, top + bannerHeight + 2) != bannerColour;
    }
    bool noBannerOn(const std::string& output, int width) {
        const QImage image = shot(output);
        if (image.isNull()) return false;
        return (image.pixel(width / 2, LayerBanners::topMargin + 2) | 0xFF000000) != bannerColour;
    }
    // Waits for `done` (a screencopy each time) for at most `ms`, running Qt's loop between.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        return pumpUntil(done, ms);
    }

    QTemporaryDir temp_;
    std::unique_ptr<WaylandSeat> seat_;
    std::unique_ptr<wayland::WlrootsInputPoster> person_;
    std::unique_ptr<ChildProcess> probe_;
    std::unique_ptr<LayerBanners> banners_;
};

TEST_F(LayerBannersTest, OnEveryOutputAtTheTopCentreTakingNoKeyboardWithWindowsBelowItFollowingOutputs) {
    int stops = 0;
    banners_->show(content(&stops));
    EXPECT_TRUE(waitFor([&] { return bannerAt("HEADLESS-1", seatWidth); })) << "no banner at the top centre";
    // The exclusive zone: the tiled client is made shorter by the banner and its margin.
    EXPECT_TRUE(probe_->waitForLine(
        "configure 1280 " + std::to_string(seatHeight - LayerBanners::topMargin - bannerHeight), 10s))
        << "a window lies under the banner";

    // An output that comes gets one too.
    ASSERT_EQ(seat_->swaymsg({"create_output"}), 0);
    ASSERT_EQ(seat_->swaymsg({"output", "HEADLESS-2", "resolution", "1024x768", "position", "1280", "0"}), 0);
    EXPECT_TRUE(waitFor([&] { return banners_->drawnOn().size() == 2; })) << "the new output got no banner";
    EXPECT_TRUE(waitFor([&] { return bannerAt("HEADLESS-2", 1024); })) << "no banner on the second output";
    EXPECT_TRUE(bannerAt("HEADLESS-1", seatWidth, 1, "layer-banner-output-1.png"));
    EXPECT_TRUE(bannerAt("HEADLESS-2", 1024, 1, "layer-banner-output-2.png"));

    // The person's Space and Enter go to the window with the keyboard, not to the banner.
    auto& person = *person_;
    for (std::uint16_t key : {49, 36}) {  // Space, Return as the control service names them
        person.key(key, true, false, 0);
        person.key(key, false, false, 0);
    }
    person.sync();
    EXPECT_TRUE(probe_->waitForLine("key 57 pressed", 10s)) << "Space did not reach the test client";
    EXPECT_TRUE(probe_->waitForLine("key 28 pressed", 10s)) << "Enter did not reach the test client";
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(stops, 0);

    // Sway 1.7 keeps an output turned off as it was (it cannot unplug a headless one): turned on
    // again, it shows the banner again.
    ASSERT_EQ(seat_->swaymsg({"output", "HEADLESS-2", "disable"}), 0);
    ASSERT_EQ(seat_->swaymsg({"output", "HEADLESS-2", "enable"}), 0);
    EXPECT_TRUE(waitFor([&] { return bannerAt("HEADLESS-2", 1024); })) << "no banner on the output turned on again";

    banners_->hide();
    EXPECT_TRUE(waitFor([&] { return noBannerOn("HEADLESS-1", seatWidth) && noBannerOn("HEADLESS-2", 1024); }))
        << "the banner stayed once hidden";
    EXPECT_TRUE(probe_->waitFor([](const std::string& l) { return l == "configure 1280 800"; }, 10s));
    EXPECT_TRUE(banners_->connected());
}

TEST_F(LayerBannersTest, OnlyAClickOnStopStopsAndOnlyOnce) {
    int stops = 0;
    banners_->show(content(&stops));
    ASSERT_TRUE(waitFor([&] { return bannerAt("HEADLESS-1", seatWidth); })) << "no banner";
    auto& person = *person_;
    using Action = control::InputPoster::MouseAction;
    using Button = control::InputPoster::Button;
    const int left = (seatWidth - bannerWidth) / 2, top = LayerBanners::topMargin;
    const control::InputPoster::Point onStop{double(left + stopArea.center().x()), double(top + stopArea.center().y())};
    const control::InputPoster::Point offStop{double(left + 40), double(top + 20)};
    const auto settle = [&] {
        person.sync();
        pumpUntil([] { return false; }, 300);
    };

    // Elsewhere on the banner: nothing.
    person.mouse(Action::moved, Button::left, offStop, 0, 0);
    person.mouse(Action::down, Button::left, offStop, 1, 0);
    person.mouse(Action::up, Button::left, offStop, 1, 0);
    settle();
    EXPECT_EQ(stops, 0) << "a click beside Stop stopped";
    // Pressed on Stop and let go beside it: nothing, as a button does.
    person.mouse(Action::moved, Button::left, onStop, 0, 0);
    person.mouse(Action::down, Button::left, onStop, 1, 0);
    person.mouse(Action::dragged, Button::left, offStop, 1, 0);
    person.mouse(Action::up, Button::left, offStop, 1, 0);
    settle();
    EXPECT_EQ(stops, 0) << "a press on Stop let go beside it stopped";
    // Pressed beside Stop and let go on it: nothing either.
    person.mouse(Action::down, Button::left, offStop, 1, 0);
    person.mouse(Action::dragged, Button::left, onStop, 1, 0);
    person.mouse(Action::up, Button::left, onStop, 1, 0);
    settle();
    EXPECT_EQ(stops, 0) << "a press beside Stop let go on it stopped";
    // A click on Stop: once.
    person.mouse(Action::moved, Button::left, onStop, 0, 0);
    person.mouse(Action::down, Button::left, onStop, 1, 0);
    person.mouse(Action::up, Button::left, onStop, 1, 0);
    EXPECT_TRUE(pumpUntil([&] { return stops > 0; }, 10000)) << "a click on Stop did not stop";
    settle();
    EXPECT_EQ(stops, 1);
    // None of it reached the window below.
    for (const auto& line : probe_->lines()) EXPECT_EQ(line.rfind("button", 0), std::string::npos) << line;
}

// On an output of scale 2 the banner is drawn with twice the pixels, not stretched.
TEST_F(LayerBannersTest, AnOutputsScaleGetsAPictureOfItsOwnPixels) {
    ASSERT_EQ(seat_->swaymsg({"output", "HEADLESS-1", "scale", "2"}), 0);
    BannerContent c;
    c.width = bannerWidth;
    c.height = bannerHeight;
    // Stripes one device pixel wide, whatever the scale.
    c.paint = [](QImage& target) {
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) target.setPixel(x, y, x % 2 ? bannerColour : stopColour);
    };
    banners_->show(std::move(c));
    const int logicalWidth = seatWidth / 2;
    const auto striped = [&] {
        const QImage image = shot("HEADLESS-1");
        if (image.width() != seatWidth) return false;
        const int x0 = (logicalWidth - bannerWidth) / 2 * 2 + 20, y = (LayerBanners::topMargin + 10) * 2;
        for (int x = x0; x < x0 + 8; ++x)
            if ((image.pixel(x, y) | 0xFF000000) != ((x % 2) ? bannerColour : stopColour)) return false;
        return true;
    };
    EXPECT_TRUE(waitFor(striped)) << "the banner is not drawn at the output's scale";
    shot("HEADLESS-1", "layer-banner-scale-2.png");
}

}  // namespace
}  // namespace Orbenvaile::layer_shell
