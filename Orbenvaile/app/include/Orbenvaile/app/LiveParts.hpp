// The parts below the shell, in the order the program makes them: the desktop's parts, the
// control service's client, the account side, the live wiring on them and the facade over it.
#pragma once

#include <memory>

#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/app/LiveWiring.hpp"
#include "Orbenvaile/app/AccountParts.hpp"
#include "Orbenvaile/app/App.hpp"
#include "Orbenvaile/app/SystemParts.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"

namespace Orbenvaile::app {

class LiveParts {
public:
    LiveParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
              const Variations& variations);
    LiveParts(const LiveParts&) = delete;
    LiveParts& operator=(const LiveParts&) = delete;

    SystemParts system;
    std::shared_ptr<HelperClient> client;
    std::shared_ptr<ControlServiceAdapter> helper;
    AccountParts account;
    shell::WindowRegistry windows;
    // The sides on the engines, the media and the renderer, with the key the account side reads
    // from the same secret store; then the facade over them.
    live::LiveWiring wiring;
    const std::shared_ptr<LiveCore> facade;
};

}  // namespace Orbenvaile::app
