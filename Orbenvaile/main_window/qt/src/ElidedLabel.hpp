// A one-line label that gives up width to its neighbours and ends its text with "…" when it has
// too little; assistive technologies read the whole text.
#pragma once

#include <QLabel>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <cmath>

namespace Orbenvaile::main_window {

class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& full, QWidget* parent) : QLabel(parent), full_(full) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setFullText(full);
    }
    // The text to show, cut to the label's width.
    void setFullText(const QString& full) {
        full_ = full;
        setAccessibleName(full);
        setToolTip(full);
        // Whole until it is laid out.
        setText(testAttribute(Qt::WA_Resized) ? fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()) : full_);
        updateGeometry();
    }
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    // The whole text's width, so that a label given more room again shows more of it.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        // Rounded up, and a pixel more: eliding looks at the fractional width.
        const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1;
        return {text + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
    }

protected:
    // A font set later (by a style sheet, when polished) changes the room the text needs.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
    }

private:
    QString full_;
};

}  // namespace Orbenvaile::main_window
