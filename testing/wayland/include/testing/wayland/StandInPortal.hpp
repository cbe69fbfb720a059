// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on a private D-Bus bus of
// its own: the ScreenCast and RemoteDesktop interfaces with their Request and Session objects,
// answering at once as a person who allows everything would (or refusing, when told), and
// recording every call it gets.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrbenvaileWaylandTesting {

class ChildProcess;

class StandInPortal {
public:
    struct Stream {
        std::uint32_t node;
        int x, y, width, height;
    };
    struct Options {
        bool remoteDesktop = true;       // offer RemoteDesktop (GNOME, KDE); false: ScreenCast only
        std::uint32_t startResponse = 0;  // 0 allowed, 1 cancelled by the person, 2 failed
        std::vector<Stream> streams{{42, 0, 0, 1280, 720}};
        // The PipeWire socket OpenPipeWireRemote connects to; empty: it hands out /dev/null.
        std::string pipeWireSocket;
    };
    struct Call {
        std::string interface;
        std::string method;
        std::string signature;                       // of the arguments, as D-Bus types
        std::string session;                         // the session handle argument, if any
        std::map<std::string, std::string> options;  // the options dictionary, values printed with their types
        std::string arguments;                       // all arguments, printed
    };

    // None when dbus-daemon cannot start; `why` then says so.
    static std::unique_ptr<StandInPortal> start(const Options& options, std::string& why);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    const std::string& busAddress() const { return address_; }
    std::vector<Call> calls() const;
    // The session handles the stand-in made, and those closed since.
    std::vector<std::string> sessions() const;
    std::vector<std::string> closedSessions() const;
    // Closes a session from the desktop's side, as the person's stop in its sharing indicator does:
    // emits its Closed.
    void closeSession(const std::string& handle);
    // The restore token the next Start gives ("token-1", "token-2", ...).
    std::string lastToken() const;

    struct State;

private:
    StandInPortal() = default;
    std::string dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace OrbenvaileWaylandTesting
