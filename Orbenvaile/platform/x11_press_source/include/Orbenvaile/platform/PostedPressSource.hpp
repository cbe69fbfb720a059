// Presses where Qt draws on the Wayland compositor itself: no X event says where a press came
// from, and no client may tell the compositor's virtual devices from the person's, so each press
// is judged by what this program posted for its controllers. A key is a controller's while a key
// posted for them is down or on its way, and stays theirs through its repeats and its release.
// The compositor gives a window no desktop position of the pointer, so a click is a controller's
// while a posted button is down, or while the pointer may still stand where posted input left it:
// until the program sees the pointer move after the posted moves have had time to arrive, or sees
// a motion made after moves posted with stamps of their own (by the time its event carries). Only
// motion counts: a window that opens under the pointer is entered without the person moving it.
// Where the keyboard focus counts is the press judge's rule (PressJudge.hpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Orbenvaile/platform/PressJudge.hpp"

namespace Orbenvaile::platform {

class PostedPressSource final : public PressJudge {
public:
    // Installs itself on the running application.
    explicit PostedPressSource(std::shared_ptr<PostedPointer> posted);

protected:
    Evidence pointerEvidence(const QMouseEvent& event) override;
    Evidence keyEvidence(const QKeyEvent& event) override;
    Evidence touchEvidence(const QInputEvent& event) override;
    void seen(QObject* watched, QEvent* event) override;

private:
    Evidence pointer() const { return postedEvidence(posted_->unplacedClaim(lastMotion_, lastMotionMade_)); }
    std::shared_ptr<PostedPointer> posted_;
    std::optional<PostedPointer::Time> lastMotion_;      // when the program last saw the pointer move
    std::optional<PostedPointer::Time> lastMotionMade_;  // when that motion was made, where its event says
};

// The press source for the platform Qt runs on: X events on X (XWayland too, where `posted` also
// says what this program posted), else what was posted. Installed on the running application.
// `controllerConnected`: whether a controller is connected now (PressJudge::controllerConnected).
std::unique_ptr<shell::PressSource> pressSourceForQt(std::shared_ptr<PostedPointer> posted,
                                                     std::function<bool()> controllerConnected = {});

}  // namespace Orbenvaile::platform
