#include "Orbenvaile/main_window/LoginView.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbenvaile/views/FocusRing.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

LoginView::LoginView(const LoginScreen& screen, QWidget* parent) : QWidget(parent) {
    setObjectName("login");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(28);
    layout->addStretch();
    auto* symbol = symbolLabel(this, "display.2", qColour(Colour::blue), 60);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = text(this, "title", "Orbenvaile", 12, true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto* subtitle = text(this, "subtitle", screen.subtitle, 0);
    subtitle->setAlignment(Qt::AlignHCenter);
    tint(subtitle, Colour::secondary);
    layout->addWidget(subtitle);
    if (screen.isBusy) {
        auto* spinner = new QProgressBar(this);
        spinner->setObjectName("progress");
        spinner->setRange(0, 0);
        spinner->setFixedSize(120, 12);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    for (const auto& button : screen.buttons) {
        auto* b = new QPushButton(views::symbolIcon(button.symbol, Qt::white), q(button.title), this);
        b->setObjectName(id(button.symbol));
        b->setProperty("symbol", id(button.symbol));
        b->setAccessibleName(q(button.title));
        views::FocusRing::leaveOut(*b);
        b->setFixedSize(240, 40);
        b->setStyleSheet("background: " + qColour(button.fill).name() +
                         "; color: white; border: none; border-radius: 8px; outline: none; font-weight: 600;");
        const auto provider = button.provider;
        connect(b, &QPushButton::clicked, this, [this, provider] {
            if (onSignIn) onSignIn(provider);
        });
        layout->addWidget(b, 0, Qt::AlignHCenter);
    }
    // Notes wrap within 300 points; they take the layout's whole width (narrowed by their margins)
    // so that the layout gives them the height their lines need.
    const int noteMargin = (static_cast<int>(popoverWidth) - 2 * 40 - 300) / 2;
    if (screen.notice) {
        auto* l = text(this, "notice", *screen.notice, -2);
        l->setAlignment(Qt::AlignHCenter);
        tint(l, Colour::secondary);
        l->setContentsMargins(noteMargin, 0, noteMargin, 0);
        layout->addWidget(l);
    }
    // Always there, hidden while empty, so a failure arriving later has its place.
    auto* failure = text(this, "failure", screen.failure.value_or(""), -2);
    failure->setAlignment(Qt::AlignHCenter);
    tint(failure, Colour::red);
    failure->setContentsMargins(noteMargin, 0, noteMargin, 0);
    failure->setVisible(screen.failure.has_value());
    layout->addWidget(failure);
    if (screen.offersSignOut) layout->addWidget(signOutButton(this, onSignOut), 0, Qt::AlignHCenter);
    layout->addStretch();
}

}  // namespace Orbenvaile::main_window
