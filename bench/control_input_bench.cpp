// Input on an X display the benchmark starts for itself (Xvfb):
//  - XTest pointer moves per second through the control service's poster, against bare
//    XTestFakeMotionEvent calls on a connection of their own;
//  - the curtain's shield, time per local key event from the device to the shield's handler,
//    against the same events delivered to a plain window without the shield.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/control/x11/X11TestSupport.hpp"

namespace {

constexpr unsigned keyA = 38, keyB = 56;
constexpr int batch = 1000;

// One server for the whole run, stopped at exit.
OrbenvaileMediaTesting::Xvfb* server() {
    static std::string why;
    static std::unique_ptr<OrbenvaileMediaTesting::Xvfb> s = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    return s.get();
}

void BM_PosterPointerMoves(benchmark::State& state) {
    if (!server()) return state.SkipWithError("no Xvfb");
    Orbenvaile::x11::X11InputPoster poster(server()->display());
    int i = 0;
    for (auto _ : state) {
        poster.mouse(Orbenvaile::control::InputPoster::MouseAction::moved, Orbenvaile::control::InputPoster::Button::left,
                     {static_cast<double>(i % 1900), static_cast<double>(i % 1000)}, 1, 0);
        if (++i % batch == 0) poster.sync();  // the server keeps up, not just the socket
    }
    poster.sync();
    state.SetItemsProcessed(state.iterations());
}

void BM_BareXTestPointerMoves(benchmark::State& state) {
    if (!server()) return state.SkipWithError("no Xvfb");
    Display* d = XOpenDisplay(server()->display().c_str());
    int i = 0;
    for (auto _ : state) {
        XTestFakeMotionEvent(d, -1, i % 1900, i % 1000, CurrentTime);
        XFlush(d);
        if (++i % batch == 0) XSync(d, False);
    }
    XSync(d, False);
    XCloseDisplay(d);
    state.SetItemsProcessed(state.iterations());
}

// One local key press and release per iteration; waits until the receiver has seen the press.
void BM_ShieldPerLocalKey(benchmark::State& state) {
    if (!server()) return state.SkipWithError("no Xvfb");
    testing::control::x11::LocalDevices local(server()->display());
    Orbenvaile::x11::X11InputShield shield(server()->display());
    std::atomic<long> seen{0};
    Orbenvaile::control::InputShield::Handlers handlers;
    handlers.keyTyped = [&](std::int64_t, std::string) { ++seen; };
    if (!shield.raise(std::move(handlers))) return state.SkipWithError("shield refused");
    long want = 0;
    for (auto _ : state) {
        // Two keys in turn: the same key pressed again at once after its release is a repeat.
        local.tap(want % 2 ? keyB : keyA);
        ++want;
        while (seen.load() < want) std::this_thread::yield();
    }
    shield.lower();
    state.SetItemsProcessed(state.iterations());
}

void BM_WindowPerLocalKeyWithoutShield(benchmark::State& state) {
    if (!server()) return state.SkipWithError("no Xvfb");
    testing::control::x11::LocalDevices local(server()->display());
    Display* d = XOpenDisplay(server()->display().c_str());
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
    XMapRaised(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    for (auto _ : state) {
        local.tap(keyA);
        for (XEvent e; XNextEvent(d, &e), e.type != KeyRelease;) {
        }
    }
    XCloseDisplay(d);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PosterPointerMoves)->UseRealTime();
BENCHMARK(BM_BareXTestPointerMoves)->UseRealTime();
BENCHMARK(BM_ShieldPerLocalKey)->UseRealTime();
BENCHMARK(BM_WindowPerLocalKeyWithoutShield)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
