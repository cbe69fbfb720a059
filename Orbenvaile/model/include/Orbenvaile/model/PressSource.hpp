// Where the press being handled now came from. A consent button (one that grants, accepts or
// allows) takes only presses the person made at this computer: input injected for a remote
// controller, or by any other program, must never give anyone access.
#pragma once

namespace Orbenvaile {

class PressSource {
public:
    virtual ~PressSource() = default;
    // Whether the click or key being handled now came from injected input (XTest, or events
    // another program sent). A press that no input event of the display carries (an assistive
    // technology's action) is judged on its own: not injected.
    virtual bool currentPressIsInjected() = 0;
};

// The guard of every consent button: whether the press being handled may consent. Without a
// source (a view on its own) every press may.
inline bool consentPressAccepted(PressSource* presses) {
    return presses == nullptr || !presses->currentPressIsInjected();
}

}  // namespace Orbenvaile
