#include "Orbenvaile/platform/x11_input/X11Input.hpp"

namespace Orbenvaile::x11 {

X11ControlPlatform::X11ControlPlatform(dispatch::Executor& main, dispatch::Executor& utility, dispatch::Clock& clock,
                                       OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
                                       std::string version, std::string displayName)
    : permissions_(displayName),
      displays_(displayName),
      poster_(displayName),
      windows_(displayName),
      localInput_(main, displayName),
      shield_(displayName),
      covers_(main, displayName),
      main_(main),
      utility_(utility),
      clock_(clock),
      defaults_(defaults),
      log_(log),
      version_(std::move(version)) {}

control::ControlPlatform X11ControlPlatform::platform() {
    return {permissions_, poster_, displays_, windows_, localInput_, shield_, covers_,
            clock_,       main_,   utility_,  defaults_, log_,       version_, nullptr};
}

}  // namespace Orbenvaile::x11
