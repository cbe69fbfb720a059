// Why the picture of this screen cannot go on, for the host side to decide on, and the one table of
// words each case is told in: the host's log, the person at this computer when a share in a call
// stops, and the viewer whose session ends (a peer's text, so it keeps the peer's words).
#pragma once

#include <optional>
#include <string_view>

namespace Orbenvaile::live {

enum class CaptureLoss {
    noDisplay,        // no display left that can be captured
    keepsStopping,    // the capture stopped again as soon as it ran, too often
    cannotStart,      // the first start failed (the desktop's cast service is gone)
    cannotRestart,    // starting it again failed
    stoppedByPerson,  // the person ended it from the desktop or refused to share; nothing starts it again
    endedByDesktop,   // the desktop ended the cast by itself; nothing starts it again either
};

// Also what a viewer reads when the person at this computer ends its session.
inline constexpr std::string_view stoppedByPersonReason = "stopped by the person at the Mac";

struct CaptureLossWords {
    std::string_view log;                         // "capture for 5: " and this
    std::optional<std::string_view> shareNotice;  // none: the person stopped it, as "Stop sharing" does
    std::string_view viewerReason;                // the close reason the viewer reads
};

constexpr CaptureLossWords wordsFor(CaptureLoss loss) {
    switch (loss) {
        case CaptureLoss::noDisplay:
            return {"no display to capture", "Screen sharing stopped: this computer has no display that can be shared.",
                    "the Mac has no display that can be shared"};
        case CaptureLoss::keepsStopping:
            return {"it keeps stopping", "Screen sharing stopped: the screen capture kept stopping.",
                    "the Mac's screen capture kept stopping"};
        case CaptureLoss::cannotStart:
            return {"it could not start", "Screen sharing stopped: the screen capture could not start.",
                    "the Mac's screen capture could not start"};
        case CaptureLoss::cannotRestart:
            return {"it could not start again", "Screen sharing stopped: the screen capture could not start again.",
                    "the Mac's screen capture could not start again"};
        case CaptureLoss::stoppedByPerson:
            return {"the person at this Mac ended it", std::nullopt, stoppedByPersonReason};
        case CaptureLoss::endedByDesktop:
            return {"the desktop ended the screen cast", "Screen sharing stopped: the desktop ended the screen cast.",
                    "the Mac's desktop ended the screen cast"};
    }
    return {"", std::nullopt, ""};
}

}  // namespace Orbenvaile::live
