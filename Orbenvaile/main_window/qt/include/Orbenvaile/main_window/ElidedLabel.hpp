// A one-line label that gives up width to its neighbours and shows "…" where its text is cut
// (at the end, or in the middle for an identifier); assistive technologies read the whole text.
#pragma once

#include <QLabel>
#include <QResizeEvent>

#include "Orbenvaile/views/PlainTip.hpp"

namespace Orbenvaile::main_window {

class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& full, QWidget* parent, Qt::TextElideMode mode = Qt::ElideRight)
        : QLabel(parent), mode_(mode) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setFullText(full);
    }
    void setFullText(const QString& full) {
        full_ = full;
        setAccessibleName(full);
        setToolTip(views::plainTip(full));
        if (sized_) {
            elide();
        } else {
            setText(full);  // not laid out yet: nothing to give way to
        }
        updateGeometry();
    }
    const QString& fullText() const { return full_; }
    // Asks for the whole text's width; the layout may give less.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin() + 1,
                QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        sized_ = true;
        elide();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange && sized_) elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, mode_, contentsRect().width() - 2 * margin())); }

    QString full_;
    Qt::TextElideMode mode_;
    bool sized_ = false;
};

}  // namespace Orbenvaile::main_window
