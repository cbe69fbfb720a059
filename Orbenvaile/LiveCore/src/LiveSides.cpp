#include "Orbenvaile/LiveCore/LiveSides.hpp"

#include "Orbenvaile/LiveCore/AccountViewing.hpp"
#include "Orbenvaile/LiveCore/ViewerNames.hpp"

namespace Orbenvaile::live {

LiveSides::LiveSides(Ground g)
    : account(accountDeps(g)),
      host(hostDeps(g), std::move(g.hostConfig)),
      viewing(viewingDeps(g), std::move(g.viewingConfig)),
      directory(account, g.hostAccount, g.defaults, [this] { return host.shareFramesPerSecond; }),
      driver(driverDeps(g)) {
    // Every side exists now: the host side may reach the driver from here on.
    hostCalls.ready();
}

LiveSides::~LiveSides() = default;

LiveAccount::Deps LiveSides::accountDeps(Ground& g) {
    LiveAccount::Deps deps = g.account;
    deps.post = events.sink();
    // Missed calls are announced by the facade's start, before the account side's.
    deps.hooks = sideHooks(host, viewing, driver);
    return deps;
}

LiveHost::Deps LiveSides::hostDeps(Ground& g) {
    LiveHost::Deps deps{
        .main = g.main, .clock = g.clock, .engines = g.hostEngines, .pasteboard = g.pasteboard, .calls = hostCalls};
    deps.account = g.hostAccount;
    deps.log = g.log;
    deps.emit = events.sink();
    deps.sendToViewedMacs = toViewedMacs(viewing);
    deps.teamName = [&account = account](const std::string& uid) -> std::optional<std::string> {
        const auto& directory = account.directory();
        return directory ? teamMemberName(directory->teams, uid) : std::nullopt;
    };
    if (g.host) g.host(deps);
    return deps;
}

LiveViewing::Deps LiveSides::viewingDeps(Ground& g) {
    LiveViewing::Deps deps{.main = g.main, .clock = g.clock, .engines = g.viewerEngines, .screens = g.viewerScreens};
    deps.log = g.log;
    deps.emit = events.sink();
    viewFromAccount(deps, account, g.hostAccount, g.defaults);
    deps.takeClipboard = throughClipboardWatch(host);
    deps.calls = callHooks(driver);
    return g.viewing ? g.viewing(std::move(deps)) : deps;
}

calls::CallDriver::Deps LiveSides::driverDeps(Ground& g) {
    return calls::CallDriver::Deps{.main = g.main,
                                   .clock = g.clock,
                                   .machines = g.machines,
                                   .host = callHost,
                                   .viewers = callViewers,
                                   .directory = directory,
                                   .account = g.callAccount,
                                   .media = g.callMedia,
                                   .config = std::move(g.callConfig),
                                   .emit = events.sink(),
                                   .log = g.log,
                                   .cameraQueue = g.cameraQueue};
}

LiveCore::Sides LiveSides::facade(dispatch::Executor& main, decltype(LiveCore::Sides::audioDevices) audioDevices) {
    return {.main = main,
            .events = events,
            .account = account,
            .host = host,
            .viewing = viewing,
            .calls = driver,
            .audioDevices = std::move(audioDevices)};
}

}  // namespace Orbenvaile::live
