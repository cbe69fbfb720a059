#include "Orbenvaile/views/Views.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::views {

namespace {

// A text a person reads, in this platform's words.
QString q(const std::string& s) { return platformWords(QString::fromStdString(s)); }


QLabel* label(QWidget* parent, const char* name, int pointDelta = 0, bool bold = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    QFont f = l->font();
    f.setPointSize(f.pointSize() + pointDelta);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

// The first character of a name, upper-cased; none for an empty name.
QString initial(const std::string& name) {
    const QString n = QString::fromStdString(name);
    if (n.isEmpty()) return {};
    const int len = n.at(0).isHighSurrogate() && n.size() > 1 ? 2 : 1;
    return n.left(len).toUpper();
}

QPixmap avatar(const std::string& name, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = avatarQColor(avatarColor(name));
    QLinearGradient g(0, 0, size, size);
    QColor faint = c;
    faint.setAlphaF(0.8);
    g.setColorAt(0, faint);
    g.setColorAt(1, c);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, size, size);
    QFont f = p.font();
    f.setPixelSize(size * 2 / 5);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initial(name));
    return pm;
}

}  // namespace

QColor avatarQColor(AvatarColor color) {
    switch (color) {
    case AvatarColor::blue: return QColor(0, 122, 255);
    case AvatarColor::green: return QColor(52, 199, 89);
    case AvatarColor::orange: return QColor(255, 149, 0);
    case AvatarColor::purple: return QColor(175, 82, 222);
    case AvatarColor::pink: return QColor(255, 45, 85);
    case AvatarColor::red: return QColor(255, 59, 48);
    case AvatarColor::cyan: return QColor(50, 173, 230);
    case AvatarColor::indigo: return QColor(88, 86, 214);
    case AvatarColor::mint: return QColor(0, 199, 190);
    case AvatarColor::teal: return QColor(48, 176, 199);
    }
    return Qt::gray;
}

QIcon appIcon(const QColor& tint) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = tint.isValid() ? tint : QColor(40, 40, 40);
        const double u = size / 16.0;
        QPen pen(ink, std::max(1.0, 1.2 * u));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1 * u, 2 * u, 9 * u, 7 * u), u, u);  // the screen behind
        p.setBrush(tint.isValid() ? tint : QColor(0, 122, 255));
        p.drawRoundedRect(QRectF(6 * u, 6 * u, 9 * u, 7 * u), u, u);  // the screen in front
        p.drawLine(QPointF(9 * u, 14.5 * u), QPointF(12 * u, 14.5 * u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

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
    setFixedSize(400, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(24);
    auto* heading = label(this, "heading", 10, true);
    heading->setText(q(title));
    layout->addWidget(heading);
    auto* picture = new QLabel(this);
    picture->setTextFormat(Qt::PlainText);
    picture->setObjectName("picture");
    picture->setPixmap(avatar(request.caller.name, 100));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* name = label(this, "name", 4, true);
    name->setText(QString::fromStdString(request.caller.name));
    auto* subtitle = label(this, "subtitle", 2);
    subtitle->setText(q(incomingSubtitle(request)));
    texts->addWidget(name);
    texts->addWidget(subtitle);
    if (request.caller.email && *request.caller.email != request.caller.name) {
        auto* email = label(this, "email", -1);
        email->setText(QString::fromStdString(*request.caller.email));
        texts->addWidget(email);
    }
    if (request.fromBrowser) {
        auto* browser = label(this, "fromBrowser", -1);
        browser->setText("from a web browser");
        browser->setStyleSheet("color: #ff9500;");
        texts->addWidget(browser);
    }
    if (request.isRemembered) {
        auto* remembered = label(this, "remembered", -1);
        remembered->setText("On your \"Always allow\" list");
        texts->addWidget(remembered);
    }
    layout->addLayout(texts);

    auto addButton = [this](QBoxLayout* row, const char* text, const char* objectName) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(objectName);
        row->addWidget(b);
        return b;
    };
    if (incomingUsesGrantLayout(request, true)) {
        auto* controls = new QVBoxLayout;
        controls->setSpacing(14);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* decline = addButton(row, "Decline", "decline");
        auto* view = addButton(row, "Allow viewing", "allowViewing");
        QPushButton* control = nullptr;
        if (request.canGrantControl) {
            control = addButton(row, "Allow control", "allowControl");
            control->setToolTip(q("They can use the mouse and keyboard of this Mac until you stop them"));
        }
        controls->addLayout(row);
        if (request.canRemember) {
            alwaysAllow_ = new QCheckBox("Always allow (you are still asked every time)", this);
            alwaysAllow_->setObjectName("alwaysAllow");
            controls->addWidget(alwaysAllow_, 0, Qt::AlignHCenter);
        }
        auto* note = label(this, "sessionNote", -2);
        note->setText("Only for this session. You can stop it at any time.");
        controls->addWidget(note);
        layout->addLayout(controls);
        // The toggle starts on for someone already on the list; without a toggle that is what passes.
        const bool remembered = request.isRemembered;
        if (alwaysAllow_) alwaysAllow_->setChecked(remembered);
        auto always = [this, remembered] { return alwaysAllow_ ? alwaysAllow_->isChecked() : remembered; };
        connect(decline, &QPushButton::clicked, this, [this] {
            press(false, [this] {
                if (onRespond) onRespond(ConsentAnswer::decline, false);
            });
        });
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, decline, &QPushButton::click);
        connect(view, &QPushButton::clicked, this, [this, always] {
            press(true, [this, always] {
                if (onRespond) onRespond(ConsentAnswer::allowView, always());
            });
        });
        if (control)
            connect(control, &QPushButton::clicked, this, [this, always] {
                press(true, [this, always] {
                    if (onRespond) onRespond(ConsentAnswer::allowControl, always());
                });
            });
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(60);
        auto* decline = addButton(row, "Decline", "decline");
        decline->setStyleSheet("background: #ff3b30; color: white; border-radius: 35px; min-width: 70px; min-height: 70px;");
        auto* accept = addButton(row, "Accept", "accept");
        accept->setStyleSheet("background: #34c759; color: white; border-radius: 35px; min-width: 70px; min-height: 70px;");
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
        layout->addLayout(row);
    }
}

void IncomingView::press(bool grant, const std::function<void()>& action) {
    if (mayPress && !mayPress(grant)) return;
    action();
}

CameraBubbleView::CameraBubbleView(const CallCamera& camera, QWidget* parent) : QWidget(parent), camera_(camera) {
    setObjectName("cameraBubble");
    setFixedSize(static_cast<int>(bubbleSize), static_cast<int>(bubbleSize));
    setAccessibleName(q(bubbleAccessibilityLabel(camera)));
    setAttribute(Qt::WA_TranslucentBackground);
}

void CameraBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, avatar(camera_.name, width()));
}

ScreenView::ScreenView(const std::string& line, QWidget* parent) : QWidget(parent) {
    setObjectName("screen");
    auto* layout = new QVBoxLayout(this);
    auto* l = label(this, "screenLine");
    l->setText(q(line));
    layout->addWidget(l);
    setMinimumSize(480, 300);
}

}  // namespace Orbenvaile::views
