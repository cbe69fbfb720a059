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
                                               std::string version, std::string socket)
    : capture_(std::move(capture)),
      permissions_([this] { return backEnd_ != "none"; }),
      displays_([this] { return capture_ ? capture_->session() : nullptr; }),
      main_(main),
      utility_(utility),
      clock_(clock),
      defaults_(defaults),
      log_(log),
      version_(std::move(version)) {
    if (capture_ && capture_->offersInput()) {
        backEnd_ = "portal";
        poster_ = std::make_unique<PortalInputPoster>([this] { return capture_->session(); });
    } else if (auto wlroots = std::make_unique<WlrootsInputPoster>(socket); wlroots->usable()) {
        backEnd_ = "wlroots";
        poster_ = std::move(wlroots);
    } else {
        backEnd_ = "none";
        poster_ = std::make_unique<NoInput>();
    }
}

WaylandControlPlatform::~WaylandControlPlatform() = default;

control::ControlPlatform WaylandControlPlatform::platform() {
    return {permissions_, *poster_, displays_, windows_, localInput_, shield_, covers_,
            clock_,       main_,    utility_,  defaults_, log_,        version_, nullptr};
}

}  // namespace Orbenvaile::wayland
