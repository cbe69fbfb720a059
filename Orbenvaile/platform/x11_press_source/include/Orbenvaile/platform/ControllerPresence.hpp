// Whether a controller is connected, as the press judge asks it (PressJudge::controllerConnected):
// while the control service holds a controller's session, and for a while after the last one
// closed. What a controller started on this computer may open its window only after they left: a
// later copy of the program typed in a terminal hands over a second or more after the viewer that
// typed it closed. As posted input counts while it is on its way, so does their control.
#pragma once

#include <optional>

#include "dispatch/Clock.hpp"

namespace Orbenvaile::platform {

class ControllerPresence {
public:
    // How long a controller counts as connected after their last session closed.
    static constexpr dispatch::Micros lingers = 10'000'000;

    explicit ControllerPresence(dispatch::Clock& clock) : clock_(clock) {}

    // Told at each change the control service publishes: whether it holds a session now.
    void sessionsChanged(bool open) {
        if (open_ && !open) closedAt_ = clock_.nowUs();
        open_ = open;
    }
    bool connected() const { return open_ || (closedAt_ && clock_.nowUs() - *closedAt_ < lingers); }

private:
    dispatch::Clock& clock_;
    bool open_ = false;
    std::optional<dispatch::Micros> closedAt_;
};

}  // namespace Orbenvaile::platform
