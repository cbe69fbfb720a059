// What the X11 back-ends share: a connection of their own, trapping protocol errors per thread,
// a thread that waits on a connection's events, and telling the XTEST devices apart.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "dispatch/QueueName.hpp"

namespace Orbenvaile::x11 {

// One connection, closed with the object. An empty name means $DISPLAY.
class Connection {
public:
    explicit Connection(const std::string& displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

private:
    Display* display_ = nullptr;
};

// Protocol errors on this thread's connection of ours are kept while it lives, not fatal. Errors
// on our connections outside any trap are written to standard error and otherwise ignored;
// errors on other connections go to the handler that was installed before ours. A broken
// connection of ours ends the program, as Xlib does, unless its owner set an exit handler on it.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Syncs with the server and gives the first error code since the trap was set, 0 for none.
    int sync();

private:
    Display* display_;
    int previous_;
};

// A thread (named in the OS) that calls `onEvents` whenever the connection may have events
// and `onWake` whenever wake() was called, until it is destroyed.
class EventThread {
public:
    EventThread(dispatch::QueueName name, Display* display, std::function<void()> onEvents, std::function<void()> onWake = {});
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;
    void wake();

private:
    void run();

    dispatch::QueueName name_;
    Display* display_;
    std::function<void()> onEvents_;
    std::function<void()> onWake_;
    int wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The XInput 2 opcode when the server speaks 2.2 or later.
std::optional<int> xinput2(Display* display);
// The slave devices whose "XTEST Device" property is set: where every XTest event comes from.
std::set<int> xtestDevices(Display* display);

// A master pointer and its keyboard. The curtain's own pair holds this computer's devices while
// the curtain is up; the server names them "<name> pointer" and "<name> keyboard".
struct CurtainMasters {
    int pointer = -1;
    int keyboard = -1;
};
inline constexpr const char* curtainMasterName = "orbenvaile-curtain";
std::optional<CurtainMasters> curtainMasters(Display* display);
// The pair that core input goes through.
CurtainMasters corePair(Display* display);
// Removes `pair`; the devices still on it go to `to`.
void removeMasters(Display* display, const CurtainMasters& pair, const CurtainMasters& to);
// A curtain pair that a shield left (its connection or its program ended while up) is removed,
// its devices going back to the core pair.
void removeLeftCurtain(Display* display);

}  // namespace Orbenvaile::x11
