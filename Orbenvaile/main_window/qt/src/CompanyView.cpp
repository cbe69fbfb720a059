#include "Orbenvaile/main_window/CompanyView.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

CompanyView::CompanyView(const SessionSnapshot& session, QWidget* parent) : QWidget(parent) {
    setObjectName("company");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* layout = new QVBoxLayout(this);
    // The list runs from edge to edge, so that its scroll bar stands at the popover's side.
    layout->setContentsMargins(0, 28, 0, 28);
    layout->setSpacing(24);
    auto* head = new QVBoxLayout;
    head->setContentsMargins(28, 0, 28, 0);
    head->setSpacing(24);
    auto* welcome = text(this, "welcome", CompanyScreen::welcome(session), 4, true);
    welcome->setAlignment(Qt::AlignHCenter);
    head->addWidget(welcome);
    auto* email = text(this, "email", CompanyScreen::email(session), -2);
    email->setAlignment(Qt::AlignHCenter);
    tint(email, Colour::secondary);
    head->addWidget(email);
    layout->addLayout(head);

    cards_ = new QScrollArea(this);
    cards_->setObjectName("cards");
    cards_->setFrameShape(QFrame::NoFrame);
    cards_->setWidgetResizable(true);
    cards_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from button to button; the list itself is no stop.
    cards_->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget(cards_);
    list->setObjectName("cardList");
    cards_->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(24);
    for (const auto& card : CompanyScreen::invitations(session)) column->addWidget(invitationCard(list, card));
    column->addWidget(session.canCreateTeam ? createCard(list) : noTeamCard(list, session));
    column->addStretch();
    cards_->setWidget(list);
    layout->addWidget(cards_, 1);
    layout->addWidget(signOutButton(this, onSignOut), 0, Qt::AlignHCenter);
    // A control that Tab reaches below or above the fold is scrolled into view.
    for (auto* control : list->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus) control->installEventFilter(this);
    refresh();
}

int CompanyView::scrolled() const { return cards_->verticalScrollBar()->value(); }

bool CompanyView::shows(const QWidget* control) const {
    if (!control || !cards_->widget()->isAncestorOf(control)) return false;
    const QRect at(control->mapTo(cards_->viewport(), QPoint(0, 0)), control->size());
    return cards_->viewport()->rect().contains(at);
}

void CompanyView::bringIntoView(QWidget* control) {
    QWidget* list = cards_->widget();
    if (!control || !list->isAncestorOf(control)) return;
    QWidget* card = control;
    while (card->parentWidget() != list) card = card->parentWidget();
    cards_->ensureWidgetVisible(card, 0, 0);
    // A card taller than the list shows: at least the control, with room for its focus ring.
    cards_->ensureWidgetVisible(control, 0, 6);
}

CompanyView::Place CompanyView::place(const QWidget* focus) const {
    if (kept_) return *kept_;
    return {scrolled(), shows(focus)};
}

void CompanyView::keepPlace(const Place& place, QWidget* focus) {
    kept_ = place;
    keptFocus_ = focus;
    if (isVisible()) applyPlace();
}

void CompanyView::applyPlace() {
    if (!kept_) return;
    const Place place = *kept_;
    kept_.reset();
    cards_->verticalScrollBar()->setValue(place.scrolled);
    if (keptFocus_ && place.focusShown && !shows(keptFocus_)) bringIntoView(keptFocus_);
}

void CompanyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Laid out before it was shown, the list took the room of a scroll bar that its cards may not
    // need, and shows or hides it only on a later turn of the event loop; setting its policy lays it
    // out now, so that the first picture and the place kept are those of the final layout.
    cards_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applyPlace();
}

bool CompanyView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Only where the keyboard moved it: a click is on a control in view already, and scrolling
        // then would move it from under the pointer.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            bringIntoView(static_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* CompanyView::invitationCard(QWidget* list, const InvitationCard& card) {
    auto* box = new QWidget(list);
    box->setObjectName("invitation");
    auto* v = new QVBoxLayout(box);
    v->addWidget(text(box, "invitationTitle", card.title, 1, true));
    if (card.from) v->addWidget(text(box, "from", *card.from, -2));
    auto* row = new QHBoxLayout;
    auto* join = new QPushButton("Join", box);
    join->setObjectName("join");
    auto* decline = new QPushButton("Decline", box);
    decline->setObjectName("decline");
    row->addWidget(join);
    row->addWidget(decline);
    row->addStretch();
    v->addLayout(row);
    const auto id = card.teamID;
    for (auto* button : {join, decline}) button->setProperty(teamIDProperty, QString::fromStdString(id));
    connect(join, &QPushButton::clicked, this, [this, id] {
        if (onJoin) onJoin(id);
    });
    connect(decline, &QPushButton::clicked, this, [this, id] {
        if (onDecline) onDecline(id);
    });
    return box;
}

QWidget* CompanyView::createCard(QWidget* list) {
    auto* box = new QWidget(list);
    box->setObjectName("createCard");
    auto* v = new QVBoxLayout(box);
    v->addWidget(text(box, "createTitle", "Create your team", 1, true));
    v->addWidget(text(box, "createNote",
                      "You become its admin and can invite colleagues by email. Only people in the same team see "
                      "each other.",
                      -2));
    auto* row = new QHBoxLayout;
    name_ = new QLineEdit(box);
    name_->setObjectName("teamName");
    name_->setPlaceholderText("Team name");
    create_ = new QPushButton("Create", box);
    create_->setObjectName("create");
    row->addWidget(name_);
    row->addWidget(create_);
    v->addLayout(row);
    const auto create = [this] {
        screen_.createTeam([this](std::string name) {
            if (onCreate) onCreate(std::move(name));
        });
        refresh();
    };
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
        screen_.companyName = t.toStdString();
        refresh();
    });
    connect(name_, &QLineEdit::returnPressed, this, create);
    connect(create_, &QPushButton::clicked, this, create);
    return box;
}

QWidget* CompanyView::noTeamCard(QWidget* list, const SessionSnapshot& session) {
    auto* box = new QWidget(list);
    box->setObjectName("noTeamCard");
    auto* v = new QVBoxLayout(box);
    v->addWidget(text(box, "noTeamTitle", "Access is by invitation", 1, true));
    v->addWidget(text(box, "noTeamText", CompanyScreen::noTeamText(session), -2));
    return box;
}

void CompanyView::refresh() {
    if (!create_) return;
    create_->setText(q(screen_.createTitle()));
    create_->setEnabled(screen_.createEnabled());
}

}  // namespace Orbenvaile::main_window
