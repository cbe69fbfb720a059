#include "Orbenvaile/feedback/FeedbackWindow.hpp"

#include <QTimer>

#include "Orbenvaile/telemetry/Sections.hpp"
#include "Orbenvaile/views/Placement.hpp"

namespace Orbenvaile::feedback {

QRect keptOnScreen(const QRect& wanted, const QRect& screen) { return views::keptInside(wanted, screen); }

FeedbackPresenter::FeedbackPresenter(std::function<FeedbackWindow*(std::function<void()>)> makeWindow)
    : makeWindow_(std::move(makeWindow)) {
    telemetry::FeedbackComposer::shared().changed = [this] { update(); };
    update();
}

FeedbackPresenter::~FeedbackPresenter() {
    telemetry::FeedbackComposer::shared().changed = nullptr;
    delete window_.data();
}

void FeedbackPresenter::setHost(QWidget* host) {
    host_ = host;
    // After the host is mapped, so the sheet has a window to sit on.
    QTimer::singleShot(0, &guard_, [this] { update(); });
}

void FeedbackPresenter::update() {
    auto& flag = telemetry::FeedbackComposer::shared();
    if (flag.isShown() && !window_) {
        if (!host_ || !host_->isVisible()) return;
        FeedbackWindow* made = makeWindow_([this] {
            FeedbackWindow* w = window_;
            window_ = nullptr;
            if (w) {
                QObject::disconnect(w, &QObject::destroyed, &guard_, nullptr);
                w->deleteLater();
            }
            telemetry::FeedbackComposer::shared().setShown(false);
        });
        if (made == nullptr) return;
        window_ = made;
        // A sheet: in front of the settings window, which takes no input until it closes.
        made->setParent(host_, Qt::Sheet);
        made->setWindowModality(Qt::WindowModal);
        // Gone with its host without closing (the host was deleted): the flag goes down too.
        QObject::connect(made, &QObject::destroyed, &guard_, [this] {
            window_.clear();  // a widget tells before its pointers are cleared
            telemetry::FeedbackComposer::shared().setShown(false);
        });
        made->adjustSize();
        // Centred over its host, but never past the screen's edges (a host near an edge, or
        // narrower than the sheet).
        QRect wanted(QPoint(0, 0), made->size());
        wanted.moveCenter(host_->frameGeometry().center());
        views::place(*made, wanted.topLeft());
        made->show();
        made->raise();
        made->activateWindow();
    } else if (!flag.isShown() && window_) {
        window_->close();
    }
}

}  // namespace Orbenvaile::feedback
