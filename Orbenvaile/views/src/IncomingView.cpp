#include "Orbenvaile/views/IncomingView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "ViewParts.hpp"

namespace Orbenvaile::views {

namespace {

constexpr const char* roundButton = "color: white; border-radius: 35px; min-width: 70px; min-height: 70px;";

QLabel* addNote(QWidget* parent, QVBoxLayout* lines, const char* name, const QString& text) {
    auto* note = centredLabel(parent, name, -1);
    note->setText(text);
    lines->addWidget(note);
    return note;
}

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
    setFixedSize(400, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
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
    auto* row = new QHBoxLayout;
    row->setSpacing(60);
    auto* decline = addButton(row, "Decline", "decline");
    decline->setStyleSheet(QString("background: #ff3b30; ") + roundButton);
    auto* accept = addButton(row, "Accept", "accept");
    accept->setStyleSheet(QString("background: #34c759; ") + roundButton);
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
