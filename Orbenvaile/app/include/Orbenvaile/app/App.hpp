// The program as it runs: the single-instance rule, the relaunch marker, then the shell on Qt's
// loop until the quit rule ends it. The program and its end-to-end build run the same composition
// and differ only in the variations they pass.
#pragma once

#include <functional>
#include <memory>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"

namespace Orbenvaile {
class AppContext;
class LiveCore;
namespace live {
class LiveWiring;
}
namespace shell {
class Shell;
}
}  // namespace Orbenvaile

namespace Orbenvaile::app {

// The running composition, as a variation made after the shell sees it.
struct Composition {
    AppContext& context;
    shell::Shell& shell;
    LiveCore& facade;
    live::LiveWiring& wiring;
};

struct Variations {
    // The backend settings; none: those beside the program.
    std::function<LiveConfig()> backend = {};
    // Changes the account side's parts before the program's own idle and secret-store hooks are
    // set; none: as they are.
    std::function<void(live::LiveAccount::Deps&)> prepareAccount = {};
    // Changes the viewing side's parts before it is made; none: as they are.
    std::function<live::LiveViewing::Deps(live::LiveViewing::Deps)> prepareViewing = {};
    // Made once the shell exists, before launch; kept until Qt's loop ends.
    std::function<std::shared_ptr<void>(Composition&)> afterShell = {};
};

// The whole program; gives the process's exit code.
int run(int argc, char** argv, Variations variations = {});

}  // namespace Orbenvaile::app
