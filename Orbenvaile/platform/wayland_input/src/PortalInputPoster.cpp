#include <unicode/utf8.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "InputCodes.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"

namespace Orbenvaile::wayland {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;
namespace KC = OrbenvaileMedia::KeyCodes;
using OrbenvaileMedia::portal::PortalSession;
using OrbenvaileMedia::portal::PortalStreamInfo;

// The open cast's session, held for one event. The cast may let go of it meanwhile (its linger
// ends), and the session's last holder closes it, which waits on the portal for up to 5 s: the
// hold ends on the closing executor's thread, never on the thread that posts.
class HeldSession {
public:
    HeldSession(std::shared_ptr<PortalSession> session, dispatch::Executor& closing)
        : session_(std::move(session)), closing_(closing) {}
    ~HeldSession() {
        if (session_) closing_.post([session = std::move(session_)]() mutable { session.reset(); });
    }
    HeldSession(HeldSession&& other) noexcept : session_(std::move(other.session_)), closing_(other.closing_) {}
    HeldSession& operator=(HeldSession&&) = delete;
    explicit operator bool() const { return session_ != nullptr; }
    PortalSession* operator->() const { return session_.get(); }
    PortalSession& operator*() const { return *session_; }

private:
    std::shared_ptr<PortalSession> session_;
    dispatch::Executor& closing_;
};

// The open cast's session, or none: a cast that ended is never used again.
std::shared_ptr<PortalSession> openSession(const std::function<std::shared_ptr<PortalSession>()>& open) {
    try {
        return open();
    } catch (const OrbenvaileMedia::ScreenSourceError&) {
        return nullptr;
    }
}

}  // namespace

struct PortalInputPoster::Impl {
    explicit Impl(dispatch::Executor& closing) : closing(closing) {}
    std::function<std::shared_ptr<PortalSession>()> open;
    dispatch::Executor& closing;
    std::mutex mutex;
    std::vector<int> held;  // modifier keys pressed through us
    bool capsLock = false;  // as we toggled it
    std::int32_t carryVertical = 0;
    std::int32_t carryHorizontal = 0;

    // The open cast's session, asked anew each time and held only for one event: a cast that
    // ended is never used again, and one whose last stream ended closes its session.
    HeldSession get() {
        auto session = openSession(open);
        if (session && !session->hasInput()) session = nullptr;
        return HeldSession(std::move(session), closing);
    }

    // The stream under the point, and the point on it.
    static std::optional<std::pair<std::uint32_t, Point>> place(const std::vector<PortalStreamInfo>& streams,
                                                                Point at) {
        for (const auto& s : streams) {
            if (at.x >= s.x && at.y >= s.y && at.x < s.x + s.width && at.y < s.y + s.height)
                return std::pair{s.node, Point{at.x - s.x, at.y - s.y}};
        }
        return std::nullopt;
    }

    void moveTo(PortalSession& s, Point at) {
        if (auto p = place(s.streams(), at))
            s.pointerMotionAbsolute(p->first, std::floor(p->second.x), std::floor(p->second.y));
    }

    void sendKey(PortalSession& s, int evdev, bool down) {
        s.keyboardKeycode(evdev, down);
        const bool modifier = evdev == KEY_LEFTSHIFT || evdev == KEY_RIGHTSHIFT || evdev == KEY_LEFTCTRL ||
                              evdev == KEY_RIGHTCTRL || evdev == KEY_LEFTALT || evdev == KEY_RIGHTALT ||
                              evdev == KEY_LEFTMETA || evdev == KEY_RIGHTMETA;
        if (!modifier) return;
        std::erase(held, evdev);
        if (down) held.push_back(evdev);
    }

    template <class F>
    void withModifiers(PortalSession& s, std::uint64_t flags, F post) {
        std::vector<int> pressed;
        for (const auto& mod : KC::modifierKeys()) {
            if (!(flags & mod.flag)) continue;
            auto code = evdevKey(mod.code);
            if (!code || std::find(held.begin(), held.end(), *code) != held.end()) continue;
            sendKey(s, *code, true);
            pressed.push_back(*code);
        }
        post();
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) sendKey(s, *it, false);
    }

    void clicks(PortalSession& s, bool horizontal, std::int32_t pixels, std::int32_t& carry) {
        carry += pixels;
        const std::int32_t n = carry / pixelsPerClick;
        carry -= n * pixelsPerClick;
        // Wheel 1 is positive up and wheel 2 positive left; the portal's steps grow down and right.
        if (n != 0) s.pointerAxisDiscrete(horizontal, -n);
    }
};

PortalInputPoster::PortalInputPoster(std::function<std::shared_ptr<PortalSession>()> session,
                                     dispatch::Executor& closing)
    : impl_(std::make_unique<Impl>(closing)) {
    impl_->open = std::move(session);
}

PortalInputPoster::~PortalInputPoster() = default;

void PortalInputPoster::mouse(MouseAction action, Button button, Point at, std::int64_t, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    const auto s = impl_->get();
    if (!s) return;
    impl_->moveTo(*s, at);
    if (action == MouseAction::down || action == MouseAction::up) {
        const bool down = action == MouseAction::down;
        impl_->withModifiers(*s, flags, [&] { s->pointerButton(static_cast<int>(evdevButton(button)), down); });
    }
}

void PortalInputPoster::scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    const auto s = impl_->get();
    if (!s) return;
    impl_->moveTo(*s, at);
    impl_->withModifiers(*s, flags, [&] {
        impl_->clicks(*s, false, wheel1, impl_->carryVertical);
        impl_->clicks(*s, true, wheel2, impl_->carryHorizontal);
    });
}

void PortalInputPoster::key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) {
    std::lock_guard lock(impl_->mutex);
    const auto s = impl_->get();
    if (!s) return;
    auto evdev = evdevKey(code);
    if (!evdev) return;
    if (isModifier && code == capsLockCode) {
        // The peer sends Caps Lock's new state; a press and a release toggle it.
        const bool wanted = (flags & M::capsLock) != 0;
        if (impl_->capsLock != wanted) {
            impl_->sendKey(*s, *evdev, true);
            impl_->sendKey(*s, *evdev, false);
            impl_->capsLock = wanted;
        }
    } else if (isModifier || !down) {
        impl_->sendKey(*s, *evdev, down);
    } else {
        impl_->withModifiers(*s, flags, [&] { impl_->sendKey(*s, *evdev, true); });
    }
}

void PortalInputPoster::text(std::string_view utf8) {
    std::lock_guard lock(impl_->mutex);
    const auto s = impl_->get();
    if (!s) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        const auto keysym = keysymFor(c);
        if (keysym == XKB_KEY_NoSymbol) continue;
        s->keyboardKeysym(keysym, true);
        s->keyboardKeysym(keysym, false);
    }
}

PortalDisplayGeometry::PortalDisplayGeometry(std::function<std::shared_ptr<PortalSession>()> session,
                                             dispatch::Executor& closing)
    : session_(std::move(session)), closing_(closing) {}

std::optional<OrbenvaileHelperKit::InputGeometry::Rect> PortalDisplayGeometry::bounds(std::uint32_t displayID) {
    const HeldSession s(openSession(session_), closing_);
    if (!s) return std::nullopt;
    for (const auto& info : s->streams())
        if (info.display == displayID && info.width > 0 && info.height > 0)
            return OrbenvaileHelperKit::InputGeometry::Rect{double(info.x), double(info.y), double(info.width),
                                                            double(info.height)};
    return std::nullopt;
}

}  // namespace Orbenvaile::wayland
