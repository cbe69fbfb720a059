// Screen capture on Wayland, through the ScreenCast portal (org.freedesktop.portal.ScreenCast)
// and its PipeWire streams. Words of ScreenSource, read here: a display id is a stable id of the
// compositor's output (from its name, the same across casts and runs), listed with its pixel size
// from the compositor itself, without a cast; the main display is the first output. The portal
// lets no client leave windows out: a stream shows the whole monitor whatever the filter says, and
// lists no windows or applications. Pictures come at the stream's frame size fitted inside the
// configured size with its shape kept (StreamConfiguration::pictureSize).
//
// A cast (one portal session and its PipeWire remote) is opened when a stream starts and none is
// open, its streams' nodes matched to the outputs, and closed when its last stream ends. A cast
// ends where the portal says its session closed, its PipeWire remote broke or none of its monitors'
// nodes is left; a monitor's node that goes ends that monitor's streams only. An ended cast is
// never used again: the next stream opens a new one, asking the desktop as it decides. Each stream
// has a PipeWire stream of its own on its monitor's node, and the compositor sends a picture only
// when the screen changes: the cast keeps each node's last picture, shared by its streams, for as
// long as it is open, so a stream that joins it (another viewer, or one started again at once while
// the cast lingers) starts with the screen as it is. Streams stop as ended by the person where the
// portal said the session closed, else as ended by the desktop.
//
// The cast's session serves capture and, where the desktop offers the RemoteDesktop portal
// (GNOME, KDE), input too, so the person answers one dialog; input goes through it while a stream
// runs, and no session is opened for input alone. The session asks to persist (persist mode 2);
// the restore token it gets back is handed to `saveToken` and offered again at the next cast, so
// unattended access keeps working without a dialog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileMedia/ScreenSource.hpp"
#include "dispatch/PixelBuffer.hpp"

struct _GDBusConnection;
struct _GMainContext;

namespace OrbenvaileMedia::portal {

class PortalError : public ScreenSourceError {
public:
    using ScreenSourceError::ScreenSourceError;
};

struct PortalStreamInfo {
    std::uint32_t node = 0;
    int x = 0, y = 0;          // position in the desktop's logical layout
    int width = 0, height = 0;  // logical size
    bool placed = false;        // the portal gave the position
    std::uint32_t display = 0;  // the output it shows, once matched (0: none)
};

// One of the compositor's outputs (wl_output, with xdg-output's name and logical place).
struct WaylandOutput {
    std::uint32_t id = 0;  // from the name
    std::string name;      // "DP-1", "HEADLESS-1"
    int x = 0, y = 0, logicalWidth = 0, logicalHeight = 0;
    int pixelWidth = 0, pixelHeight = 0;  // the current mode, turned as the output is
};

// The compositor's outputs in its order; none when it cannot be reached. `socket`: a name or an
// absolute path, empty for $WAYLAND_DISPLAY.
std::vector<WaylandOutput> listOutputs(const std::string& socket);
// The id of the output of this name; never 0.
std::uint32_t outputId(const std::string& name);
// Sets each stream's display: the output at its place, else the one output left of its size, else,
// where one stream and one output are left, that output; each output is taken once. A stream matched to none
// shows no display (0): that display is not available in this cast.
void matchOutputs(std::vector<PortalStreamInfo>& streams, const std::vector<WaylandOutput>& outputs);

struct PortalOptions {
    std::string busAddress;  // empty: the session bus ($DBUS_SESSION_BUS_ADDRESS)
    bool wantInput = false;  // also ask for keyboard and pointer (RemoteDesktop), where offered
    std::function<std::string()> loadToken;
    std::function<void(const std::string&)> saveToken;
    // How long the person may take over the dialog.
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// The D-Bus conversation with the portal. Every call blocks until the portal answers.
class PortalSession {
public:
    // Opens the session: CreateSession, SelectDevices (with input), SelectSources (monitors, the
    // cursor drawn in, several allowed), Start, OpenPipeWireRemote. Throws PortalError with the
    // reason when the bus, the portal or the person refuses, of kind refusedByPerson for the
    // person's Cancel in the desktop's dialog.
    explicit PortalSession(PortalOptions options);
    ~PortalSession();  // closes the session
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    const std::string& handle() const { return handle_; }
    std::vector<PortalStreamInfo> streams() const;
    void matchStreams(const std::vector<WaylandOutput>& outputs);
    // Whether the portal said the session closed (org.freedesktop.portal.Session.Closed), waiting
    // for that up to `grace`: the node of a stream may go before the portal's word arrives.
    bool closedByPortal(std::chrono::milliseconds grace = {});
    // The PipeWire remote the portal opened for this session (owned by the session).
    int pipeWireFd() const { return pipeWireFd_; }
    // Whether the session carries keyboard and pointer (the RemoteDesktop portal agreed).
    bool hasInput() const { return input_; }

    // RemoteDesktop input; false when the session has none or the portal refused the call.
    bool pointerMotionAbsolute(std::uint32_t node, double x, double y);
    bool pointerButton(int evdevButton, bool pressed);
    bool pointerAxisDiscrete(bool horizontal, int steps);
    bool keyboardKeycode(int evdevCode, bool pressed);
    bool keyboardKeysym(std::uint32_t keysym, bool pressed);

    // Whether the portal on this bus offers RemoteDesktop (reads its AvailableDeviceTypes).
    static bool offersRemoteDesktop(const std::string& busAddress);

    // A stream's size after the compositor changed it (the streams keep this up to date).
    void updateSize(std::uint32_t node, int width, int height);

private:
    struct Conversation;
    bool notify(const char* method, struct _GVariant* parameters);

    PortalOptions options_;
    _GDBusConnection* bus_ = nullptr;
    _GMainContext* closedContext_ = nullptr;  // where Closed is queued, read by closedByPortal
    unsigned closedSubscription_ = 0;
    void unwatchClosed();
    void closeOnThePortal();  // asks the portal to close this session, waiting up to 5 s
    std::atomic<bool> closed_{false};
    std::mutex closedMutex_;
    std::string handle_;
    int pipeWireFd_ = -1;
    bool input_ = false;
    mutable std::mutex mutex_;
    std::vector<PortalStreamInfo> streams_;
};

class PipeWireConnection;
class Cast;

struct PortalCaptureOptions {
    PortalOptions portal;
    std::string waylandDisplay;  // the compositor whose outputs are listed; empty: $WAYLAND_DISPLAY
};

class PortalScreenSource final : public ScreenSource {
public:
    explicit PortalScreenSource(PortalCaptureOptions options);
    ~PortalScreenSource() override;

    DisplayList displays() override;
    ShareableContent content() override;
    // Opens a cast when none is open (throws PortalError where the portal or the person refuses).
    std::shared_ptr<ScreenStream> startStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              ScreenStreamOutput output) override;

    // The open cast's session; none while no cast is open or the open one ended.
    std::shared_ptr<PortalSession> session();
    // Whether the session carries (or, not yet open, will carry) keyboard and pointer.
    bool offersInput();

private:
    std::shared_ptr<Cast> openCast(const std::vector<WaylandOutput>& outputs);

    PortalCaptureOptions options_;
    std::mutex openMutex_;
    std::mutex mutex_;
    std::weak_ptr<Cast> cast_;  // its streams own it
};

// Packed 32-bit RGB pixels (byte order in memory) to NV12, BT.709 video range, scaled to the
// pool's size with libswscale. `context` caches the scaler between calls of one size.
enum class PackedRgb { bgrx, rgbx, xrgb, xbgr };
struct Nv12Scaler;
struct Nv12ScalerDeleter {
    void operator()(Nv12Scaler* scaler) const;
};
using Nv12ScalerRef = std::unique_ptr<Nv12Scaler, Nv12ScalerDeleter>;
dispatch::PixelBufferRef convertToNv12(const std::uint8_t* pixels, int stride, PackedRgb layout, int width, int height,
                                       dispatch::PixelBufferPool& pool, Nv12ScalerRef& context);

}  // namespace OrbenvaileMedia::portal
