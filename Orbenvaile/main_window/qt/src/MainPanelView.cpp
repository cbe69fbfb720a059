#include "Orbenvaile/main_window/MainPanelView.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/AvatarTile.hpp"
#include "Orbenvaile/main_window/CallStripView.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PersonRowView.hpp"
#include "Orbenvaile/main_window/ViewingOwnMacRowView.hpp"
#include "Orbenvaile/main_window/WatchersView.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

MainPanelView::MainPanelView(const Content& c, QWidget* parent) : QWidget(parent) {
    setObjectName("main");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* sidebarBox = new QWidget(this);
    sidebarBox->setObjectName("sidebar");
    sidebarBox->setFixedWidth(64);
    auto* sidebar = new QVBoxLayout(sidebarBox);
    // Narrow side margins: the buttons sit centred anyway, and the version below needs the width.
    sidebar->setContentsMargins(4, 12, 4, 12);
    sidebar->setSpacing(6);
    const auto sidebarButton = [&](const char* symbol, const char* help, std::function<void()> MainPanelView::*slot) {
        auto* b = iconButton(sidebarBox, symbol, help, Colour::secondary, false);
        if (slot) {
            connect(b, &QToolButton::clicked, this, [this, slot] {
                if (this->*slot) (this->*slot)();
            });
        }
        sidebar->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    auto* people = sidebarButton("person.2", "People", nullptr);
    people->setCheckable(true);
    people->setChecked(true);
    auto* missed = sidebarButton("clock.arrow.circlepath", "Missed calls", &MainPanelView::onShowMissedCalls);
    if (c.missedBadge.text) {
        auto* badge = new QLabel(q(*c.missedBadge.text), missed);
        badge->setTextFormat(Qt::PlainText);
        badge->setObjectName("missedBadge");
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumSize(16, 16);
        badge->setStyleSheet("background: #ff3b30; color: white; border-radius: 8px; font-size: 8pt; "
                             "font-weight: 700; padding: 0 3px;");
        badge->adjustSize();
        badge->move(missed->width() - badge->width() + 2, -2);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        missed->setAccessibleDescription(q(c.missedBadge.accessibilityValue));
    }
    sidebarButton("gearshape", "Settings", &MainPanelView::onOpenSettings);
    sidebar->addStretch();
    sidebarButton("power", "Quit Orbenvaile", &MainPanelView::onQuit);
    auto* avatarButton = new QPushButton(sidebarBox);
    avatarButton->setObjectName("avatarButton");
    avatarButton->setFlat(true);
    avatarButton->setFixedSize(44, 44);
    avatarButton->setStyleSheet("QPushButton { border: none; background: transparent; }");
    avatarButton->setToolTip(q(c.ownName + " • " + c.status.text));
    avatarButton->setAccessibleName(q(c.ownName + ", " + c.status.text + ". Settings"));
    auto* avatar = new AvatarTile(c.ownName, 40, c.status.colour, avatarButton);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(avatarButton, &QPushButton::clicked, this, [this] {
        if (onOpenSettings) onOpenSettings();
    });
    sidebar->addWidget(avatarButton, 0, Qt::AlignHCenter);
    auto* status = text(sidebarBox, "statusText", c.status.text, -3);
    tint(status, c.status.colour);
    sidebar->addWidget(status);
    if (!c.version.empty()) {
        auto* version = text(sidebarBox, "version", c.version, -4);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(7);
        version->setFont(mono);
        version->setWordWrap(false);
        version->setAlignment(Qt::AlignHCenter);
        version->setToolTip(q(c.versionHelp));
        tint(version, Colour::secondary);
        sidebar->addWidget(version);
    }
    outer->addWidget(sidebarBox);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 8, 18, 8);
    if (!c.teamName.empty()) {
        auto* team = text(this, "team", c.teamName, 3, true);
        team->setWordWrap(false);
        team->setToolTip("Your team");
        header->addWidget(team);
    }
    auto* search = new QLineEdit(q(c.searchText), this);
    search->setObjectName("search");
    search->setPlaceholderText("Search people...");
    search->setAccessibleName("Search people");
    connect(search, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (onSearch) onSearch(t.toStdString());
    });
    header->addWidget(search, 1);
    if (!c.searchText.empty()) {
        auto* clear = new QToolButton(this);
        clear->setObjectName("clearSearch");
        clear->setIcon(views::symbolIcon("xmark.circle.fill", qColour(Colour::secondary)));
        clear->setProperty("symbol", "xmark.circle.fill");
        clear->setAccessibleName("Clear search");
        clear->setAutoRaise(true);
        connect(clear, &QToolButton::clicked, this, [this] {
            if (onSearch) onSearch("");
        });
        header->addWidget(clear);
    }
    auto* inviteGuest = iconButton(this, "person.badge.key", "Invite guest", Colour::secondary, false);
    connect(inviteGuest, &QToolButton::clicked, this, [this] {
        if (onInviteGuest) onInviteGuest();
    });
    inviteGuest_ = inviteGuest;
    header->addWidget(inviteGuest);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 12);
    rows->setSpacing(0);
    const auto section = [&](const std::string& title) {
        auto* l = text(list, "section", title, -1, true);
        tint(l, Colour::secondary);
        l->setContentsMargins(16, 10, 16, 4);
        rows->addWidget(l);
    };
    // Cards sit 16 in from both sides, `bottom` above the next element.
    const auto padded = [&](QWidget* card, int bottom) {
        auto* holder = new QWidget(list);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(16, 0, 16, bottom);
        card->setParent(holder);
        l->addWidget(card);
        rows->addWidget(holder);
    };
    if (!c.viewing.empty()) {
        section(myMacsTitle(c.viewing.size()));
        for (const auto& v : c.viewing) {
            auto* card = new ViewingOwnMacRowView(viewingCard(v.name, v.connected), list);
            card->setObjectName(id("viewing-" + v.id));
            card->onReopen = [this, id = v.id] {
                if (onReopenViewing) onReopenViewing(id);
            };
            card->onStop = [this, id = v.id] {
                if (onStopViewing) onStopViewing(id);
            };
            padded(card, 8);
        }
    }
    if (!c.watchers.empty()) {
        section("Screen source");
        auto* card = new ViewingOwnMacRowView(sharingCard(), list);
        card->setObjectName("sharing");
        card->onReopen = [this] {
            if (onShowSharePreview) onShowSharePreview();
        };
        card->onStop = [this] {
            if (onStopSharing) onStopSharing();
        };
        padded(card, 4);
        auto* watchers = new WatchersView(c.watchers, c.helperReady, list);
        watchers->onSetMayControl = [this](const Watcher& w, bool may) {
            if (onSetMayControl) onSetMayControl(w, may);
        };
        watchers->onStop = [this](const Watcher& w) {
            if (onStopWatcher) onStopWatcher(w);
        };
        rows->addWidget(watchers);
    }
    if (c.call && c.callTitle) {
        section(*c.callTitle);
        auto* strip = new CallStripView(*c.call, c.level, list);
        strip->onAction = [this](StripControl::Action a) {
            if (onCallAction) onCallAction(a);
        };
        padded(strip, 8);
    }
    section(c.people.header);
    if (c.people.listingProblem) {
        auto* l = text(list, "listingProblem", *c.people.listingProblem, -1);
        tint(l, Colour::orange);
        rows->addWidget(l);
    }
    // The list is as wide as the panel beside the sidebar: hints wrap inside it.
    const auto hint = [&](const std::string& line) {
        auto* l = text(list, "hint", line, -1);
        tint(l, Colour::secondary);
        l->setContentsMargins(20, 0, 20, 8);
        l->setMaximumWidth(static_cast<int>(popoverWidth) - 64 - 16);
        rows->addWidget(l);
    };
    if (c.people.onlineHint) hint(onlineHint);
    const auto personRowView = [&](const Person& person, const PersonRowModel& model) {
        auto* row = new PersonRowView(person, model, list);
        row->onAction = [this, person](RowControl::Action a) {
            if (onPersonAction) onPersonAction(person, a);
        };
        rows->addWidget(row);
    };
    for (std::size_t i = 0; i < c.people.team.size() && i < c.teamRows.size(); ++i)
        personRowView(c.people.team[i], c.teamRows[i]);
    if (c.people.emptyState) {
        const auto& e = *c.people.emptyState;
        auto* box = new QWidget(list);
        box->setObjectName("emptyState");
        auto* v = new QVBoxLayout(box);
        auto* title = text(box, "emptyTitle", e.title);
        title->setAlignment(Qt::AlignHCenter);
        v->addWidget(title);
        if (e.text) v->addWidget(text(box, "emptyText", *e.text, -1));
        if (e.inviteButton) {
            auto* invite = new QPushButton("Invite Colleagues…", box);
            invite->setObjectName("inviteColleagues");
            connect(invite, &QPushButton::clicked, this, [this] {
                if (onOpenSettings) onOpenSettings();
            });
            v->addWidget(invite, 0, Qt::AlignHCenter);
        }
        rows->addWidget(box);
    }
    if (c.people.ownHeader) section(*c.people.ownHeader);
    for (std::size_t i = 0; i < c.people.ownMacs.size() && i < c.ownRows.size(); ++i)
        personRowView(c.people.ownMacs[i], c.ownRows[i]);
    if (c.people.ownMacsHint) hint(ownMacsHint);
    rows->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    outer->addLayout(column, 1);
}

}  // namespace Orbenvaile::main_window
