#include "X11Support.hpp"

#include "signal_stack/SignalStack.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace Orbenvaile::x11 {
namespace {

thread_local int trapDepth = 0;
thread_local int trappedError = 0;

// Our connections; errors on any other go to the handler that was there before ours.
std::recursive_mutex registryMutex;  // the handler may run inside XCloseDisplay under it
std::set<Display*> ours;
XErrorHandler previous = nullptr;

int onError(Display* display, XErrorEvent* error) {
    bool mine;
    {
        std::lock_guard lock(registryMutex);
        mine = ours.contains(display);
    }
    if (!mine) return previous ? previous(display, error) : 0;
    if (trapDepth > 0) {
        if (trappedError == 0) trappedError = error->error_code;
        return 0;
    }
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "orbenvaile: X error %s (request %d.%d)\n", text, error->request_code, error->minor_code);
    return 0;
}

XIOErrorHandler previousIO = nullptr;

// A broken connection of ours is said and left to the connection's exit handler (which ends the
// program unless its owner set another); any other goes to the handler that was there before.
int onIOError(Display* display) {
    bool mine;
    {
        std::lock_guard lock(registryMutex);
        mine = ours.contains(display);
    }
    if (!mine && previousIO) return previousIO(display);
    std::fprintf(stderr, "orbenvaile: the X connection to %s broke\n", DisplayString(display));
    return 0;
}

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previous = XSetErrorHandler(onError);
        previousIO = XSetIOErrorHandler(onIOError);
    });
}

}  // namespace

Connection::Connection(const std::string& displayName) {
    initOnce();
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display_) {
        std::lock_guard lock(registryMutex);
        ours.insert(display_);
    }
}

Connection::~Connection() {
    if (!display_) return;
    // Closed and forgotten in one step, so a new connection at the same address is not forgotten.
    std::lock_guard lock(registryMutex);
    XCloseDisplay(display_);
    ours.erase(display_);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(trappedError) {
    XSync(display_, False);
    ++trapDepth;
    trappedError = 0;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    --trapDepth;
    trappedError = previous_;
}

int ErrorTrap::sync() {
    XSync(display_, False);
    return trappedError;
}

EventThread::EventThread(dispatch::QueueName name, Display* display, std::function<void()> onEvents, std::function<void()> onWake)
    : name_(std::move(name)),
      display_(display),
      onEvents_(std::move(onEvents)),
      onWake_(std::move(onWake)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] {
          signal_stack::ensureForThisThread();
          run();
      }) {}

EventThread::~EventThread() {
    stopping_ = true;
    wake();
    thread_.join();
    close(wakeFd_);
}

void EventThread::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void EventThread::run() {
    dispatch::nameThisThread(name_);
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        // Events Xlib has already read sit in its queue, where poll cannot see them.
        onEvents_();
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
            if (stopping_) break;
            if (onWake_) onWake_();
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
}

std::optional<int> xinput2(Display* display) {
    int opcode, event, error;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return std::nullopt;
    return opcode;
}

std::set<int> xtestDevices(Display* display) {
    std::set<int> out;
    const Atom property = XInternAtom(display, "XTEST Device", True);
    if (property == None) return out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterPointer || devices[i].use == XIMasterKeyboard) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XIGetProperty(display, devices[i].deviceid, property, 0, 1, False, AnyPropertyType, &type, &format, &items,
                          &after, &data) == Success &&
            data) {
            if (items > 0 && format == 8 && data[0]) out.insert(devices[i].deviceid);
            XFree(data);
        }
    }
    XIFreeDeviceInfo(devices);
    return out;
}

std::optional<CurtainMasters> curtainMasters(Display* display) {
    const std::string pointerName = std::string(curtainMasterName) + " pointer";
    CurtainMasters out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XIMasterPointer && devices[i].name && devices[i].name == pointerName) {
            out.pointer = devices[i].deviceid;
            out.keyboard = devices[i].attachment;
        }
    XIFreeDeviceInfo(devices);
    if (out.pointer < 0) return std::nullopt;
    return out;
}

CurtainMasters corePair(Display* display) {
    CurtainMasters out{2, 3};  // the server's own numbers for its core pair
    int pointer = 0;
    if (!XIGetClientPointer(display, None, &pointer)) return out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, pointer, &count);
    if (count == 1 && devices[0].use == XIMasterPointer) out = {pointer, devices[0].attachment};
    XIFreeDeviceInfo(devices);
    return out;
}

void removeMasters(Display* display, const CurtainMasters& pair, const CurtainMasters& to) {
    XIRemoveMasterInfo remove{XIRemoveMaster, pair.pointer, XIAttachToMaster, to.pointer, to.keyboard};
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    XSync(display, False);
}

void removeLeftCurtain(Display* display) {
    if (auto left = curtainMasters(display)) removeMasters(display, *left, corePair(display));
}

}  // namespace Orbenvaile::x11
