// A screen-share window's content as values, from its viewer session (absent when the viewing
// model no longer has it), and the open windows' list: one per session, placement of new ones,
// and what closing one means.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/Values.hpp"
#include "Orbenvaile/settings/SettingsViewModel.hpp"

namespace Orbenvaile::screen_share {

using settings::Tint;

// The control banner is drawn again this often, so a pause ends on time.
inline constexpr std::chrono::seconds bannerRedraw{1};
inline constexpr int minimumWidth = 800;
inline constexpr int minimumHeight = 600;
inline constexpr int cascadeStep = 30;

std::string sessionName(const std::optional<ViewerSession>& session);
// Whether the window's controls (curtain, drawing, mode) can act: not once the session has ended
// or gone, when nothing answers them; their last state is not shown as on either.
bool offersControls(const std::optional<ViewerSession>& session);
bool controlGranted(const std::optional<ViewerSession>& session);
std::string windowTitle(const std::optional<ViewerSession>& session);
std::string modeTitle(ScreenShareMode mode);
std::string modeSymbol(ScreenShareMode mode);
std::string modeLabel(const std::optional<ViewerSession>& session);  // "Mode: " and the title

struct Toggle {
    std::string symbol;
    bool on = false;
    std::string help;
    bool enabled = true;
    bool operator==(const Toggle&) const = default;
};
Toggle curtainToggle(const std::optional<ViewerSession>& session);
Toggle drawingToggle(const std::optional<ViewerSession>& session);

struct Banner {
    std::string text;
    Tint tint = Tint::primary;  // primary: black
    bool operator==(const Banner&) const = default;
};
std::optional<Banner> controlBanner(const std::optional<ViewerSession>& session, WallTime now);
std::optional<Banner> statusBanner(const std::optional<ViewerSession>& session);

struct Waiting {
    std::string title;
    std::string mode;
    bool controlBadge = false;
    bool operator==(const Waiting&) const = default;
};
// None once the stream is connected.
std::optional<Waiting> waitingScreen(const std::optional<ViewerSession>& session);

// What the waiting screen says instead while the host is gone or once the session has ended:
// decided on the close's kind, with the close's reason shown. None otherwise.
struct Outage {
    std::string title;
    std::string detail;
    bool operator==(const Outage&) const = default;
};
std::optional<Outage> outageScreen(const std::optional<ViewerSession>& session);

struct PasswordSheet {
    std::string title;
    std::string explanation;
    bool wrong = false;  // the explanation in red
    bool operator==(const PasswordSheet&) const = default;
};
std::optional<PasswordSheet> passwordSheet(const std::optional<ViewerSession>& session);
bool connectEnabled(const std::string& password);

// The local preview of this computer's shared screen.
inline constexpr const char* previewTitle = "Sharing your screen";
inline constexpr const char* previewBar = "Live • Sharing your screen";
inline constexpr int previewMinimumWidth = 320;
inline constexpr int previewMinimumHeight = 220;
inline constexpr int previewWidth = 480;
inline constexpr int previewHeight = 300;
// What "Stop sharing" stops: the call's screen share while the call shares the screen, else
// every viewer of this computer.
enum class StopSharing { callShare, viewers };
StopSharing stopSharingAction(bool callSharesScreen);
// Where a preview window with no saved place goes: 20 in from the lower right corner of the
// screen's work area (top-left origin: x, y of the window's top-left corner).
struct Place {
    int x = 0;
    int y = 0;
    bool operator==(const Place&) const = default;
};
Place previewPlace(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height);

// The open windows, by session id.
class WindowList {
public:
    struct Shown {
        bool created = false;  // false: the open one was brought forward
        int offset = 0;        // points right and down from the centre, for a new window without a saved frame
        bool operator==(const Shown&) const = default;
    };
    Shown show(const std::string& sessionID, bool hasSavedFrame);
    // The person closed the window: whether the viewing must stop (any session outside a call).
    bool closedByPerson(const std::string& sessionID, const std::optional<ViewerSession>& session);
    // The viewing model closed it for an ended session: nothing further.
    void closedByModel(const std::string& sessionID);
    // Whether there was a window to bring forward.
    bool bringAllToFront() const { return !open_.empty(); }
    bool isOpen(const std::string& sessionID) const { return open_.count(sessionID) != 0; }
    std::size_t count() const { return open_.size(); }

private:
    std::map<std::string, bool> open_;
};

}  // namespace Orbenvaile::screen_share
