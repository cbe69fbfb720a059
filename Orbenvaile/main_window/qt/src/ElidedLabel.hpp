// A one-line label that gives up width to its neighbours and ends its text with "…" when it has
// too little; assistive technologies read the whole text.
#pragma once

#include <QLabel>
#include <QResizeEvent>

namespace Orbenvaile::main_window {

class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& full, QWidget* parent) : QLabel(parent), full_(full) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(full);
        setToolTip(full);
        setText(full);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

}  // namespace Orbenvaile::main_window
