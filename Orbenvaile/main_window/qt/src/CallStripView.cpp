#include "Orbenvaile/main_window/CallStripView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/CallAvatars.hpp"
#include "Orbenvaile/main_window/LevelBar.hpp"
#include "Orbenvaile/main_window/ElidedLabel.hpp"
#include "Orbenvaile/views/PopupAccess.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

namespace {

// From this many controls on, they stand on their own line.
constexpr std::size_t controlsBesideTexts = 6;

}  // namespace

CallStripView::CallStripView(const CallStrip& strip, float level, QWidget* parent) : QWidget(parent), strip_(strip) {
    setObjectName("callStrip");
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(8);
    auto* layout = new QHBoxLayout;
    layout->setSpacing(14);
    card->addLayout(layout);
    layout->addWidget(new CallAvatars(strip.picturedName, strip.ownName, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // The names give way (with "…") when they are longer than the card.
    auto* title = new ElidedLabel(q(strip.title), this);
    title->setObjectName("title");
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 1);
    font.setBold(true);
    title->setFont(font);
    texts->addWidget(title);
    auto* statusRow = new QHBoxLayout;
    auto* dot = new QLabel(this);
    dot->setTextFormat(Qt::PlainText);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet("background: " + qColour(strip.dot).name() + "; border-radius: 3px;");
    statusRow->addWidget(dot);
    // One line: the controls keep their room, the status gives way ("…").
    status_ = static_cast<ElidedLabel*>(oneLine(this, "status", strip.status, -1));
    tint(status_, Colour::secondary);
    statusRow->addWidget(status_);
    if (strip.showsLevel) statusRow->addWidget(new LevelBar(level, Colour::blue, this));
    statusRow->addStretch();
    texts->addLayout(statusRow);
    layout->addLayout(texts, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    for (const auto& control : strip.controls) {
        auto* b = iconButton(this, control.symbol, control.help, control.tint, control.filled);
        b->setEnabled(control.enabled);
        if (control.action == StripControl::Action::options) {
            b->setAccessibleName("Sharing options");
            b->setFixedSize(18, 34);
            b->setIconSize(QSize(12, 12));
            views::opensPopups(*b);
        }
        const auto action = control.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] {
            if (onAction) onAction(action);
        });
        controls->addWidget(b);
    }
    if (strip.controls.size() < controlsBesideTexts) {
        layout->addLayout(controls);
    } else {
        // So many controls beside the texts would leave the status unreadable (or push the
        // hang-up button out of the popover): they take a line of their own under them.
        controls->insertStretch(0);
        card->addLayout(controls);
    }
}

void CallStripView::paintEvent(QPaintEvent*) { paintCard(*this); }

bool CallStripView::showStatus(const CallStrip& strip) {
    CallStrip drawn = strip_;
    drawn.status = strip.status;
    if (!(drawn == strip)) return false;
    strip_ = strip;
    status_->setFullText(q(strip.status));
    return true;
}

}  // namespace Orbenvaile::main_window
