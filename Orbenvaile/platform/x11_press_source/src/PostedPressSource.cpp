#include "Orbenvaile/platform/PostedPressSource.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdint>

#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"

namespace Orbenvaile::platform {

PostedPressSource::PostedPressSource(std::shared_ptr<PostedPointer> posted)
    : posted_(posted ? std::move(posted) : std::make_shared<PostedPointer>()) {}

namespace {

// When a motion was made, by the time its event carries: on the compositor, the milliseconds of the
// monotonic clock (the one the posted pointer keeps) as the device or the poster stamped it, cut to
// 32 bits. None where that cannot be its time (another clock, or no time).
std::optional<PostedPointer::Time> madeAt(PostedPointer::Time seen, quint64 stamp) {
    using std::chrono::milliseconds;
    const auto seenMs = std::chrono::floor<milliseconds>(seen);
    const auto ago = static_cast<std::int32_t>(static_cast<std::uint32_t>(seenMs.time_since_epoch().count()) -
                                               static_cast<std::uint32_t>(stamp));
    if (ago < 0 || milliseconds(ago) > std::chrono::seconds(10)) return std::nullopt;
    return seenMs - milliseconds(ago);
}

}  // namespace

void PostedPressSource::seen(QObject* watched, QEvent* event) {
    // The platform hands each motion to a window first; the widgets get copies of it.
    if (event->type() == QEvent::MouseMove && watched->isWindowType() && event->spontaneous()) {
        lastMotion_ = posted_->now();
        lastMotionMade_ = madeAt(*lastMotion_, static_cast<const QInputEvent*>(event)->timestamp());
    }
}

PressJudge::Evidence PostedPressSource::pointerEvidence(const QMouseEvent&) {
    return pointer();
}

PressJudge::Evidence PostedPressSource::touchEvidence(const QInputEvent&) {
    return pointer();
}

PressJudge::Evidence PostedPressSource::keyEvidence(const QKeyEvent& e) {
    return {posted_->claimsKeyEvent(e.nativeScanCode(), e.type() == QEvent::KeyPress, e.isAutoRepeat(), e.timestamp()),
            false};
}

std::unique_ptr<shell::PressSource> pressSourceForQt(std::shared_ptr<PostedPointer> posted,
                                                     std::function<bool()> controllerConnected) {
    const auto made = [&](auto source) -> std::unique_ptr<shell::PressSource> {
        source->controllerConnected = std::move(controllerConnected);
        return source;
    };
    if (shell::pressRuleFor(QGuiApplication::platformName().toStdString()) == shell::PressRule::posted)
        return made(std::make_unique<PostedPressSource>(std::move(posted)));
    return made(std::make_unique<X11PressSource>("", std::move(posted)));
}

}  // namespace Orbenvaile::platform
