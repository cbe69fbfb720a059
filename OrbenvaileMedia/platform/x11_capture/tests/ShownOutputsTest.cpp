// Which RandR outputs are displays: from what the server reports, and on a server whose graphics
// card has sixteen connectors and one monitor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "XScreen.hpp"
#include "testing/media/DummyCard.hpp"

namespace OrbenvaileMedia::x11 {
namespace {

OutputReport shown(std::uint32_t id, int x = 0, unsigned width = 1920) {
    return {id, false, id + 100, id + 200, x, 0, width, 1080};
}

TEST(ShownOutputs, OnlyConnectedOutputsDrivingACrtcWithAModeAreDisplays) {
    struct Row {
        const char* what;
        std::vector<OutputReport> reports;
        std::uint32_t primary;
        std::vector<std::uint32_t> ids;
        std::uint32_t main;
    };
    std::vector<OutputReport> card;  // sixteen connectors, monitors on the first and the third
    for (std::uint32_t id = 70; id < 86; ++id) card.push_back({id, true, 0, 0, 0, 0, 0, 0});
    card[0] = shown(70);
    card[2] = shown(72, 1920);
    OutputReport off = shown(71);  // a monitor turned off: connected, no CRTC
    off.crtc = off.crtcMode = off.width = off.height = 0;
    OutputReport blank = shown(71);  // a CRTC with no mode
    blank.crtcMode = 0;
    OutputReport unplugged = shown(71);  // still driving its CRTC until the desktop moves on
    unplugged.disconnected = true;
    const Row rows[] = {
        {"two monitors on a card of sixteen connectors", card, 72, {70, 72}, 72},
        {"no primary output", card, 0, {70, 72}, 70},
        {"the primary output shows nothing", card, 75, {70, 72}, 70},
        {"a monitor turned off", {shown(70), off}, 71, {70}, 70},
        {"a CRTC with no mode", {blank, shown(72)}, 0, {72}, 72},
        {"a monitor unplugged", {unplugged, shown(72)}, 0, {72}, 72},
        {"nothing shown", {off, unplugged}, 71, {}, 0},
        {"no outputs", {}, 0, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto list = shownOutputs(row.reports, row.primary);
        std::vector<std::uint32_t> ids;
        for (const auto& o : list.outputs) ids.push_back(o.id);
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(list.primary, row.main);
    }
    const auto two = shownOutputs(card, 72);
    ASSERT_EQ(two.outputs.size(), 2u);
    EXPECT_EQ(two.outputs[1].x, 1920);
    EXPECT_EQ(two.outputs[1].mode, (VideoSize{1920, 1080}));
}

// Gives output `index`, connected or not, a CRTC of its own showing the first CRTC's mode where
// the first shows it.
bool driveWithFirstMode(Display* d, int index) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources || resources->noutput <= index || resources->ncrtc <= index) return false;
    XRRCrtcInfo* first = XRRGetCrtcInfo(d, resources, resources->crtcs[0]);
    if (!first) return false;
    RROutput output = resources->outputs[index];
    XRRAddOutputMode(d, output, first->mode);
    const Status status = XRRSetCrtcConfig(d, resources, resources->crtcs[index], CurrentTime, first->x, first->y,
                                           first->mode, RR_Rotate_0, &output, 1);
    XRRFreeCrtcInfo(first);
    XRRFreeScreenResources(resources);
    XSync(d, False);
    return status == RRSetConfigSuccess;
}

TEST(ShownOutputsOnACard, OfSixteenConnectorsOnlyTheOneWithAMonitorIsADisplay) {
    std::string why;
    const auto card = OrbenvaileMediaTesting::DummyCard::start(why);
    if (!card) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(card->display().c_str());
    ASSERT_NE(d, nullptr);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    ASSERT_NE(resources, nullptr);
    ASSERT_EQ(resources->noutput, 16);
    const auto first = static_cast<std::uint32_t>(resources->outputs[0]);
    XRRFreeScreenResources(resources);

    X11ScreenSource source(X11CaptureOptions{card->display(), nullptr});
    const auto expectOnlyTheFirst = [&] {
        const auto list = source.displays();
        ASSERT_EQ(list.displays.size(), 1u);
        EXPECT_EQ(list.displays[0].id, first);
        EXPECT_EQ(list.displays[0].mode, (VideoSize{1280, 720}));
        EXPECT_EQ(list.mainDisplay, first);
        EXPECT_EQ(CaptureDisplay::all(source), (std::vector<CaptureDisplay>{{first, 1280, 720, true}}));
    };
    expectOnlyTheFirst();
    // An output with no monitor still driving a CRTC, as an unplugged one does for a while.
    ASSERT_TRUE(driveWithFirstMode(d, 1));
    expectOnlyTheFirst();
    XCloseDisplay(d);
}

}  // namespace
}  // namespace OrbenvaileMedia::x11
