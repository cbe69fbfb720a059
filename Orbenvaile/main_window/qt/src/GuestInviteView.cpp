#include "Orbenvaile/main_window/GuestInviteView.hpp"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/views/FocusRing.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "Orbenvaile/views/PopupAccess.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

GuestInviteView::GuestInviteView(std::optional<std::string> code, QWidget* parent)
    : QWidget(parent), code_(std::move(code)) {
    setObjectName("guestInvite");
    setFixedWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(text(this, "title", guestInviteTitle, 1, true));
    codeLabel_ = new QLabel(q(guestCodeText(code_)), this);
    codeLabel_->setTextFormat(Qt::PlainText);
    codeLabel_->setObjectName("code");
    codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(22);
    mono.setWeight(QFont::DemiBold);
    codeLabel_->setFont(mono);
    layout->addWidget(codeLabel_);
    auto* note = text(this, "note", guestInviteNote, -2);
    tint(note, Colour::secondary);
    layout->addWidget(note);
    auto* again = new QPushButton("New code", this);
    again->setObjectName("newCode");
    connect(again, &QPushButton::clicked, this, [this] {
        if (onNewCode) onNewCode();
    });
    layout->addWidget(again, 0, Qt::AlignLeft);
    // Popped up from the popover, it shows the keyboard's focus as the popover does.
    new views::FocusRing(*this);
}

void GuestInviteView::setCode(std::optional<std::string> code) {
    code_ = std::move(code);
    codeLabel_->setText(q(guestCodeText(code_)));
}

void GuestInviteView::popUpBelow(QWidget* anchor) {
    setWindowFlag(Qt::Popup, true);
    // An edge of its own: it opens over the popover, in the same colours.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("QWidget#guestInvite { background: palette(window); border: 1px solid palette(mid); }");
    if (auto* button = qobject_cast<QAbstractButton*>(anchor)) views::listPopupUnder(*button, *this);
    views::popUp(*this, *anchor);
}

GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>& model, QWidget* parent) {
    auto* view = new GuestInviteView(model->hosting.guestCode.get(), parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<AppModel> weak = model;
    view->onNewCode = [weak] {
        if (auto m = weak.lock()) m->hosting.newGuestCode();
    };
    view->onClosed = [weak] {
        if (auto m = weak.lock()) m->hosting.guestCode.set(std::nullopt);
    };
    view->following_ = model->hosting.guestCode.observe([view, weak] {
        if (auto m = weak.lock()) view->setCode(m->hosting.guestCode.get());
    });
    return view;
}

void GuestInviteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (guestInviteAsksOnOpen(code_) && onNewCode) onNewCode();
}

void GuestInviteView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onClosed) onClosed();
}

}  // namespace Orbenvaile::main_window
