#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"

namespace Orbenvaile::wayland {
namespace {

// Input that goes nowhere, when the session offers no way in.
class NoInput final : public control::InputPoster {
public:
    void mouse(MouseAction, Button, Point, std::int64_t, std::uint64_t) override {}
    void scroll(Point, std::int32_t, std::int32_t, std::uint64_t) override {}
    void key(std::uint16_t, bool, bool, std::uint64_t) override {}
    void text(std::string_view) override {}
};

}  // namespace

RecordingPoster::RecordingPoster(control::InputPoster& inner, std::shared_ptr<PostedPointer> posted,
                                 bool stampsItsMoves)
    : inner_(inner), posted_(std::move(posted)), stampsItsMoves_(stampsItsMoves) {}

void RecordingPoster::mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) {
    // Noted before it is posted: the compositor may hand the press on before the post returns.
    posted_->movedTo(at.x, at.y);
    if (action == MouseAction::down || action == MouseAction::up)
        posted_->button(static_cast<int>(button), action == MouseAction::down);
    inner_.mouse(action, button, at, clickState, flags);
    if (stampsItsMoves_) posted_->moveStamped();
}

void RecordingPoster::scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) {
    posted_->movedTo(at.x, at.y);
    inner_.scroll(at, wheel1, wheel2, flags);
    if (stampsItsMoves_) posted_->moveStamped();
}

void RecordingPoster::key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) {
    posted_->key(code, down);
    inner_.key(code, down, isModifier, flags);
}

void RecordingPoster::text(std::string_view utf8) {
    // Typed as keys going down and up: a key while they are on their way may be one of them.
    posted_->key(PostedPointer::textKeys, true);
    inner_.text(utf8);
    posted_->key(PostedPointer::textKeys, false);
}

SessionChoice chooseSession(const char* sessionType, const char* waylandDisplay) {
    const std::string type = sessionType ? sessionType : "";
    if (type == "wayland") return {true, "XDG_SESSION_TYPE is wayland"};
    if (type == "x11") return {false, "XDG_SESSION_TYPE is x11"};
    if (waylandDisplay && *waylandDisplay) return {true, "WAYLAND_DISPLAY is set"};
    return {false, "no Wayland display"};
}

WaylandControlPlatform::WaylandControlPlatform(dispatch::Executor& main, dispatch::Executor& utility,
                                               dispatch::Clock& clock,
                                               OrbenvaileEngine::platform::UserDefaults& defaults,
                                               dispatch::LogSink& log,
                                               std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> capture,
                                               std::shared_ptr<PostedPointer> posted, std::string version,
                                               std::string socket)
    : capture_(std::move(capture)),
      posted_(posted ? std::move(posted) : std::make_shared<PostedPointer>()),
      permissions_([this] { return backEnd_ != "none"; }),
      displays_([this] { return capture_ ? capture_->session() : nullptr; }, utility),
      main_(main),
      utility_(utility),
      clock_(clock),
      defaults_(defaults),
      log_(log),
      version_(std::move(version)) {
    if (capture_ && capture_->offersInput()) {
        backEnd_ = "portal";
        // The portal's blocking work, a session's close among it, runs on the utility executor.
        poster_ = std::make_unique<PortalInputPoster>([this] { return capture_->session(); }, utility_);
    } else if (auto wlroots = std::make_unique<WlrootsInputPoster>(socket); wlroots->usable()) {
        backEnd_ = "wlroots";
        poster_ = std::move(wlroots);
    } else {
        backEnd_ = "none";
        poster_ = std::make_unique<NoInput>();
    }
    recording_ = std::make_unique<RecordingPoster>(*poster_, posted_, backEnd_ == "wlroots");
}

WaylandControlPlatform::~WaylandControlPlatform() = default;

control::ControlPlatform WaylandControlPlatform::platform() {
    return {permissions_, *recording_, displays_, windows_,  localInput_, shield_,  covers_,
            clock_,       main_,       utility_,  defaults_, log_,        version_, nullptr};
}

}  // namespace Orbenvaile::wayland
