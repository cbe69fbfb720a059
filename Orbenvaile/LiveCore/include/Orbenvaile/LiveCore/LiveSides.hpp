// The facade's four sides and the parts that link them, made in one place and each complete: the
// account side, the host side, the viewing side and the call side. The program makes them on its
// engines; tests make the same sides on fakes of the engines.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/AccountDirectory.hpp"
#include "Orbenvaile/LiveCore/CallHostSide.hpp"
#include "Orbenvaile/LiveCore/CallViewerSide.hpp"
#include "Orbenvaile/LiveCore/CoreEvents.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "Orbenvaile/calls/LiveHostCalls.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::live {

class LiveSides {
public:
    // What the sides stand on; all of it outlives them.
    struct Ground {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        std::function<void(const std::string&)> log = {};
        // The account side's own parts; its events and its hooks into the other sides are set here.
        LiveAccount::Deps account;
        HostEngineFactory& hostEngines;
        platform::Pasteboard& pasteboard;
        // The account engine as the host side and viewing use it; none: viewing finds no Mac and
        // every account check is refused.
        AccountEngineApi* hostAccount = nullptr;
        ViewerEngineFactory& viewerEngines;
        ViewerScreens& viewerScreens;
        OrbenvaileEngine::platform::UserDefaults& defaults;
        calls::MachineFactory& machines;
        calls::Media& callMedia;
        // The account engine as the call side uses it; none: no history, no ring pushes.
        calls::AccountApi* callAccount = nullptr;
        // Where the call's camera starts and stops; none: inline.
        dispatch::Executor* cameraQueue = nullptr;
        LiveHost::Config hostConfig = {};
        LiveViewing::Config viewingConfig = {};
        calls::CallConfig callConfig = {};
        // The host side's own parts (media, passwords, displays, overlay…) on top of its links.
        std::function<void(LiveHost::Deps&)> host = {};
        // The last word on the viewing side's parts, once its links are in; none: as linked.
        std::function<LiveViewing::Deps(LiveViewing::Deps)> viewing = {};
    };

    explicit LiveSides(Ground ground);
    ~LiveSides();
    LiveSides(const LiveSides&) = delete;
    LiveSides& operator=(const LiveSides&) = delete;

    // The sides for the facade; `audioDevices` points the call's audio at the chosen devices.
    LiveCore::Sides facade(dispatch::Executor& main, decltype(LiveCore::Sides::audioDevices) audioDevices);

    // In the order they are made. The account side reaches the host, viewing and call sides below
    // it, and the host and call sides reach each other (the host through `hostCalls`, the driver
    // through `callHost`); `hostCalls` refuses to be used before the constructor marks it ready.
    CoreEvents events;
    LiveAccount account;
    LiveHost host;
    LiveViewing viewing;
    CallHostSide callHost{host};
    CallViewerSide callViewers{viewing};
    AccountDirectory directory;
    calls::LiveHostCalls hostCalls{driver};
    calls::CallDriver driver;

private:
    LiveAccount::Deps accountDeps(Ground& g);
    LiveHost::Deps hostDeps(Ground& g);
    LiveViewing::Deps viewingDeps(Ground& g);
    calls::CallDriver::Deps driverDeps(Ground& g);
};

}  // namespace Orbenvaile::live
