#include "testing/media/DummyCard.hpp"
#include "testing/media/RandrMode.hpp"

#include "testing/media/Xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace OrbenvaileMediaTesting {

namespace fs = std::filesystem;

namespace {

constexpr const char* configuration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720"
    Virtual 2560 720
  EndSubSection
EndSection
)";

// A connection to the card's server for one change, closed at the end of the scope.
struct Connection {
    explicit Connection(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
    Display* d;
};

}  // namespace

// Its own connection, which keeps the windows it made while the card runs.
struct DummyCard::Painter {
    explicit Painter(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
    ~Painter() {
        if (d) XCloseDisplay(d);
    }
    Display* d;
    std::map<int, Window> windows;
};

bool DummyCard::paint(int x, unsigned long rgb) { return paint(x, rgb, width, height); }

bool DummyCard::paint(int x, unsigned long rgb, int w, int h) {
    if (!painter_) painter_ = std::make_unique<Painter>(display_);
    Display* d = painter_->d;
    if (!d) return false;
    auto& window = painter_->windows[x];
    if (!window) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        window = XCreateWindow(d, DefaultRootWindow(d), x, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d, window);
    }
    XResizeWindow(d, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetWindowBackground(d, window, rgb);
    XClearWindow(d, window);
    XRaiseWindow(d, window);
    XSync(d, False);
    return true;
}

void DummyCard::unpaint() {
    if (!painter_ || !painter_->d) return;
    for (const auto& [x, w] : painter_->windows) XDestroyWindow(painter_->d, w);
    painter_->windows.clear();
    XSync(painter_->d, False);
}

DummyCard::DummyCard() {
    std::string pattern = (fs::temp_directory_path() / "dummy-card-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
}

std::unique_ptr<DummyCard> DummyCard::start(std::string& why) {
    const fs::path xorg = "/usr/lib/xorg/Xorg";
    if (::access(xorg.c_str(), X_OK) != 0 || !fs::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
        why = "Xorg with the dummy driver is not installed (xserver-xorg-core, xserver-xorg-video-dummy)";
        return nullptr;
    }
    auto card = std::unique_ptr<DummyCard>(new DummyCard);
    std::ofstream(card->folder_ / "xorg.conf") << configuration;
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 10; ++attempt)
        if (card->startOn(xorg, std::uniform_int_distribution<int>(5000, 9999)(pick))) return card;
    why = "Xorg with the dummy driver did not start (see its log under " + card->folder_.string() + ")";
    card->keepLog_ = true;
    return nullptr;
}

DummyCard::~DummyCard() {
    painter_.reset();
    if (pid_ > 0) stop();
    if (!keepLog_) fs::remove_all(folder_);
}

// Ready once the server writes its display number to the descriptor -displayfd names.
bool DummyCard::startOn(const fs::path& xorg, int number) {
    std::vector<std::string> args{xorg.string(), ":" + std::to_string(number), "-displayfd", "3",
                                  "-config", (folder_ / "xorg.conf").string(),
                                  "-logfile", (folder_ / "xorg.log").string(),
                                  "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts", "-keeptty"};
    bool timedOut = false;
    const auto display = spawnXServer(args, {}, std::chrono::seconds(20), pid_, timedOut);
    if (!display) return false;
    display_ = *display;
    return true;
}

void DummyCard::stop() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::kill(pid_, 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

unsigned long DummyCard::output(int index) const {
    Connection c(display_);
    if (!c.d) return 0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.d, DefaultRootWindow(c.d));
    if (!resources) return 0;
    const unsigned long id = index < resources->noutput ? resources->outputs[index] : 0;
    XRRFreeScreenResources(resources);
    return id;
}

bool DummyCard::show(int index, int x) { return show(index, x, width, height); }


bool DummyCard::show(int index, int x, int w, int h) {
    Connection c(display_);
    if (!c.d) return false;
    const Window root = DefaultRootWindow(c.d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.d, root);
    if (!resources || resources->noutput <= index || resources->ncrtc <= index) {
        if (resources) XRRFreeScreenResources(resources);
        return false;
    }
    // The mode the server made for the first output at start, or one of the size asked.
    RRMode mode = 0;
    for (int i = 0; i < resources->nmode && !mode; ++i)
        if (static_cast<int>(resources->modes[i].width) == w && static_cast<int>(resources->modes[i].height) == h)
            mode = resources->modes[i].id;
    if (!mode) {
        mode = makeRandrMode(c.d, root, w, h, std::to_string(w) + "x" + std::to_string(h));
        XRRFreeScreenResources(resources);
        resources = XRRGetScreenResourcesCurrent(c.d, root);
        if (!resources) return false;
    }
    RROutput output = resources->outputs[index];
    bool done = false;
    if (mode) {
        bool has = false;
        if (XRROutputInfo* info = XRRGetOutputInfo(c.d, resources, output)) {
            for (int i = 0; i < info->nmode; ++i) has = has || info->modes[i] == mode;
            XRRFreeOutputInfo(info);
        }
        if (!has) XRRAddOutputMode(c.d, output, mode);
        int screenWidth = DisplayWidth(c.d, DefaultScreen(c.d));
        int screenHeight = DisplayHeight(c.d, DefaultScreen(c.d));
        if (x + w > screenWidth || h > screenHeight) {
            screenWidth = std::max(screenWidth, x + w);
            screenHeight = std::max(screenHeight, h);
            XRRSetScreenSize(c.d, root, screenWidth, screenHeight, screenWidth * 254 / 960, screenHeight * 254 / 960);
        }
        done = XRRSetCrtcConfig(c.d, resources, resources->crtcs[index], CurrentTime, x, 0, mode, RR_Rotate_0,
                                &output, 1) == RRSetConfigSuccess;
    }
    XRRFreeScreenResources(resources);
    // Looking again, the server finds the monitor on the output it now drives.
    if (XRRScreenResources* probed = XRRGetScreenResources(c.d, root)) XRRFreeScreenResources(probed);
    XSync(c.d, False);
    return done;
}

bool DummyCard::turnOff(int index) {
    Connection c(display_);
    if (!c.d) return false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.d, DefaultRootWindow(c.d));
    if (!resources || resources->ncrtc <= index) {
        if (resources) XRRFreeScreenResources(resources);
        return false;
    }
    const bool done = XRRSetCrtcConfig(c.d, resources, resources->crtcs[index], CurrentTime, 0, 0, None, RR_Rotate_0,
                                       nullptr, 0) == RRSetConfigSuccess;
    XRRFreeScreenResources(resources);
    XSync(c.d, False);
    return done;
}

}  // namespace OrbenvaileMediaTesting
