// Screen capture on Wayland, through the ScreenCast portal (org.freedesktop.portal.ScreenCast)
// and its PipeWire streams. Words of ScreenSource, read here: a display id is the PipeWire node
// of the portal stream that shows a monitor; its size and place come from the stream; the main
// display is the first stream. The portal lets no client leave windows out: a stream shows the
// whole monitor whatever the filter says, and lists no windows or applications.
//
// One portal session serves capture and, where the desktop offers the RemoteDesktop portal
// (GNOME, KDE), input too, so the person answers one dialog. The session asks to persist
// (persist mode 2); the restore token it gets back is handed to `saveToken` and offered again at
// the next start, so unattended access keeps working without a dialog.
#pragma once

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

namespace OrbenvaileMedia::portal {

class PortalError : public ScreenSourceError {
public:
    using ScreenSourceError::ScreenSourceError;
};

struct PortalStreamInfo {
    std::uint32_t node = 0;
    int x = 0, y = 0;          // position in the desktop's logical layout
    int width = 0, height = 0;  // logical size
};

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
    // reason when the bus, the portal or the person refuses.
    explicit PortalSession(PortalOptions options);
    ~PortalSession();  // closes the session
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    const std::string& handle() const { return handle_; }
    std::vector<PortalStreamInfo> streams() const;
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
    std::string handle_;
    int pipeWireFd_ = -1;
    bool input_ = false;
    mutable std::mutex mutex_;
    std::vector<PortalStreamInfo> streams_;
};

class PipeWireConnection;

struct PortalCaptureOptions {
    PortalOptions portal;
    // An open session to share (its input may serve the control side); none: one is opened at
    // the first need, with `portal`.
    std::shared_ptr<PortalSession> session;
};

class PortalScreenSource final : public ScreenSource {
public:
    explicit PortalScreenSource(PortalCaptureOptions options);
    ~PortalScreenSource() override;

    DisplayList displays() override;
    ShareableContent content() override;
    std::shared_ptr<ScreenStream> startStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              ScreenStreamOutput output) override;

    // The session, opened now when it is not yet (throws PortalError).
    std::shared_ptr<PortalSession> session();
    // Whether the session carries (or, not yet open, will carry) keyboard and pointer.
    bool offersInput();

private:
    std::shared_ptr<PipeWireConnection> connection();

    PortalCaptureOptions options_;
    std::mutex mutex_;
    std::shared_ptr<PortalSession> session_;
    std::shared_ptr<PipeWireConnection> pipeWire_;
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
