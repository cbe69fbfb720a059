#include "Orbenvaile/platform/PostedPressSource.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"

namespace Orbenvaile::platform {

PostedPressSource::PostedPressSource(std::shared_ptr<PostedPointer> posted)
    : posted_(posted ? std::move(posted) : std::make_shared<PostedPointer>()) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

PostedPressSource::~PostedPressSource() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

// As on X: a button answers within the delivery of the press or release; anything else that is
// dispatched starts a delivery of its own.
bool PostedPressSource::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            // The platform hands each motion to a window first; the widgets get copies of it.
            if (watched->isWindowType() && event->spontaneous()) lastMotion_ = posted_->now();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchEnd:
            delivering_ = true;
            deliveringInjected_ = false;
            deliveringRemotePointer_ = posted_->claimsUnplaced(lastMotion_);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* e = static_cast<const QKeyEvent*>(event);
            delivering_ = true;
            deliveringRemotePointer_ = false;
            deliveringInjected_ = posted_->claimsKeyEvent(e->nativeScanCode(), event->type() == QEvent::KeyPress,
                                                          e->isAutoRepeat(), e->timestamp());
            break;
        }
        case QEvent::MetaCall:
        case QEvent::Timer:
        case QEvent::SockAct:
        case QEvent::SockClose: delivering_ = false; break;
        default: break;
    }
    return false;
}

std::unique_ptr<shell::PressSource> pressSourceForQt(std::shared_ptr<PostedPointer> posted) {
    if (shell::pressRuleFor(QGuiApplication::platformName().toStdString()) == shell::PressRule::posted)
        return std::make_unique<PostedPressSource>(std::move(posted));
    return std::make_unique<X11PressSource>("", std::move(posted));
}

}  // namespace Orbenvaile::platform
