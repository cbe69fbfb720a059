#include "Orbenvaile/main_window/CompanyView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

CompanyView::CompanyView(const SessionSnapshot& session, QWidget* parent) : QWidget(parent) {
    setObjectName("company");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(24);
    auto* welcome = text(this, "welcome", CompanyScreen::welcome(session), 4, true);
    welcome->setAlignment(Qt::AlignHCenter);
    layout->addWidget(welcome);
    auto* email = text(this, "email", CompanyScreen::email(session), -2);
    email->setAlignment(Qt::AlignHCenter);
    tint(email, Colour::secondary);
    layout->addWidget(email);
    for (const auto& card : CompanyScreen::invitations(session)) layout->addWidget(invitationCard(card));
    layout->addWidget(session.canCreateTeam ? createCard() : noTeamCard(session));
    layout->addStretch();
    layout->addWidget(signOutButton(this, onSignOut), 0, Qt::AlignHCenter);
    refresh();
}

QWidget* CompanyView::invitationCard(const InvitationCard& card) {
    auto* box = new QWidget(this);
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

QWidget* CompanyView::createCard() {
    auto* box = new QWidget(this);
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

QWidget* CompanyView::noTeamCard(const SessionSnapshot& session) {
    auto* box = new QWidget(this);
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
