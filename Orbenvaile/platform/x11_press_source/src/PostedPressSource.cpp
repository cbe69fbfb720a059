#include "Orbenvaile/platform/PostedPressSource.hpp"

#include <QGuiApplication>
#include <QKeyEvent>

#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"

namespace Orbenvaile::platform {

PostedPressSource::PostedPressSource(std::shared_ptr<PostedPointer> posted)
    : posted_(posted ? std::move(posted) : std::make_shared<PostedPointer>()) {}

void PostedPressSource::seen(QObject* watched, QEvent* event) {
    // The platform hands each motion to a window first; the widgets get copies of it.
    if (event->type() == QEvent::MouseMove && watched->isWindowType() && event->spontaneous())
        lastMotion_ = posted_->now();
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
