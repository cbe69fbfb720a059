#include "Orbenvaile/views/IncomingView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "Orbenvaile/views/FocusRing.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "ViewParts.hpp"

namespace Orbenvaile::views {

namespace {

constexpr int viewWidth = 400, viewHeight = 500, padding = 40;
// The width every line of the window has.
constexpr int lineRoom = viewWidth - 2 * padding;

// A line wider than the window (a long address) ends in "…" on one line, whole for assistive
// technologies and in its tooltip: a name or an address reads wrong broken over lines.
void fitLine(QLabel* label) {
    const QString full = label->text();
    const QFontMetrics metrics(label->font());
    if (metrics.horizontalAdvance(full) <= lineRoom) return;
    label->setWordWrap(false);
    label->setText(metrics.elidedText(full, Qt::ElideRight, lineRoom));
    label->setAccessibleName(full);
    label->setToolTip(plainTip(full));
}

QLabel* addNote(QWidget* parent, QVBoxLayout* lines, const char* name, const QString& text) {
    auto* note = centredLabel(parent, name, -1);
    note->setText(text);
    fitLine(note);
    lines->addWidget(note);
    return note;
}

// A round answer: a filled circle with its symbol in white, the caption under it in the secondary
// colour. The whole of it is the button, as one control for the keyboard and assistive technologies.
class AnswerButton final : public QPushButton {
public:
    static constexpr int circle = 70, captionGap = 12, symbolSize = 28;

    AnswerButton(const char* caption, const char* symbol, QColor fill, QWidget* parent)
        : QPushButton(caption, parent), fill_(fill) {
        setAccessibleName(caption);
        setProperty("symbol", symbol);
        setIcon(symbolIcon(symbol, Qt::white));
        setIconSize(QSize(symbolSize, symbolSize));
        QFont f = font();
        f.setPointSize(f.pointSize() - 1);
        setFont(f);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        FocusRing::leaveOut(*this);  // it draws its own, inside the circle
    }
    QSize sizeHint() const override {
        const QFontMetrics m = fontMetrics();
        return {std::max(circle, m.horizontalAdvance(text()) + 2), circle + captionGap + m.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF round((width() - circle) / 2.0, 0, circle, circle);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? fill_.darker(120) : fill_);
        p.drawEllipse(round);
        // The focus shows as a ring just inside the circle, from the window's opening on.
        if (hasFocus()) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(round.adjusted(4, 4, -4, -4));
        }
        const QRect mark(QPoint(0, 0), iconSize());
        icon().paint(&p, mark.translated(round.center().toPoint() - mark.center()));
        p.setPen(QColor(0x6e, 0x6e, 0x73));
        p.drawText(QRect(0, circle + captionGap, width(), height() - circle - captionGap), Qt::AlignHCenter | Qt::AlignTop,
                   text());
    }

private:
    QColor fill_;
};

}  // namespace

std::string incomingSubtitle(const IncomingCall& request) {
    switch (request.kind) {
    case IncomingKind::call: return request.addedToCall ? "adds you to their call" : "wants to connect";
    case IncomingKind::joinRequest: return "asks to join your call";
    case IncomingKind::screenRequest: return "asks to see your screen";
    case IncomingKind::guest: return "wants to join as a guest";
    }
    return {};
}

bool incomingUsesGrantLayout(const IncomingCall& request, bool canRespond) {
    return canRespond && (request.kind == IncomingKind::screenRequest || request.kind == IncomingKind::guest);
}

IncomingView::IncomingView(const IncomingCall& request, const std::string& title, QWidget* parent) : QWidget(parent) {
    setObjectName("incoming");
    setFixedSize(viewWidth, viewHeight);
    // The standard buttons mark the focus only once a key moved it; the person must see at once
    // where a key goes.
    new FocusRing(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(24);
    auto* heading = centredLabel(this, "heading", 10, true);
    heading->setText(shownText(title));
    layout->addWidget(heading);
    auto* picture = new QLabel(this);
    picture->setTextFormat(Qt::PlainText);
    picture->setObjectName("picture");
    picture->setPixmap(avatarPicture(request.caller.name, 100));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    layout->addLayout(callerLines(request));
    if (incomingUsesGrantLayout(request, true)) {
        layout->addLayout(grantChoice(request));
    } else {
        layout->addLayout(answerChoice());
    }
}

QVBoxLayout* IncomingView::callerLines(const IncomingCall& request) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* name = centredLabel(this, "name", 4, true);
    name->setText(QString::fromStdString(request.caller.name));
    fitLine(name);
    auto* subtitle = centredLabel(this, "subtitle", 2);
    subtitle->setText(shownText(incomingSubtitle(request)));
    texts->addWidget(name);
    texts->addWidget(subtitle);
    if (request.caller.email && *request.caller.email != request.caller.name)
        addNote(this, texts, "email", QString::fromStdString(*request.caller.email));
    if (request.fromBrowser)
        addNote(this, texts, "fromBrowser", "from a web browser")->setStyleSheet("color: #ff9500;");
    if (request.isRemembered) addNote(this, texts, "remembered", "On your \"Always allow\" list");
    return texts;
}

QVBoxLayout* IncomingView::grantChoice(const IncomingCall& request) {
    auto* controls = new QVBoxLayout;
    controls->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* decline = addButton(row, "Decline", "decline");
    auto* view = addButton(row, "Allow viewing", "allowViewing");
    QPushButton* control = nullptr;
    if (request.canGrantControl) {
        control = addButton(row, "Allow control", "allowControl");
        control->setToolTip(shownText("They can use the mouse and keyboard of this Mac until you stop them"));
    }
    controls->addLayout(row);
    if (request.canRemember) {
        alwaysAllow_ = new QCheckBox("Always allow (you are still asked every time)", this);
        alwaysAllow_->setObjectName("alwaysAllow");
        controls->addWidget(alwaysAllow_, 0, Qt::AlignHCenter);
    }
    auto* note = centredLabel(this, "sessionNote", -2);
    note->setText("Only for this session. You can stop it at any time.");
    controls->addWidget(note);

    // The toggle starts on for someone already on the list; without a toggle that is what passes.
    const bool remembered = request.isRemembered;
    if (alwaysAllow_) alwaysAllow_->setChecked(remembered);
    auto always = [this, remembered] { return alwaysAllow_ ? alwaysAllow_->isChecked() : remembered; };
    respondOnPress(decline, ConsentAnswer::decline, [] { return false; });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, decline, &QPushButton::click);
    respondOnPress(view, ConsentAnswer::allowView, always);
    if (control) respondOnPress(control, ConsentAnswer::allowControl, always);
    return controls;
}

QHBoxLayout* IncomingView::answerChoice() {
    // Centred, 60 between the two.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch();
    auto* decline = new AnswerButton("Decline", "phone.down", QColor(0xff, 0x3b, 0x30), this);
    decline->setObjectName("decline");
    row->addWidget(decline);
    row->addSpacing(60);
    auto* accept = new AnswerButton("Accept", "phone", QColor(0x34, 0xc7, 0x59), this);
    accept->setObjectName("accept");
    row->addWidget(accept);
    row->addStretch();
    connect(decline, &QPushButton::clicked, this, [this] {
        press(false, [this] {
            if (onReject) onReject();
        });
    });
    connect(accept, &QPushButton::clicked, this, [this] {
        press(true, [this] {
            if (onAccept) onAccept();
        });
    });
    return row;
}

QPushButton* IncomingView::addButton(QBoxLayout* row, const char* text, const char* objectName) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(objectName);
    row->addWidget(b);
    return b;
}

void IncomingView::respondOnPress(QPushButton* button, ConsentAnswer answer, std::function<bool()> remember) {
    connect(button, &QPushButton::clicked, this, [this, answer, remember = std::move(remember)] {
        press(answer != ConsentAnswer::decline, [&] {
            if (onRespond) onRespond(answer, remember());
        });
    });
}

void IncomingView::press(bool grant, const std::function<void()>& action) {
    if (mayPress && !mayPress(grant)) return;
    action();
}

}  // namespace Orbenvaile::views
