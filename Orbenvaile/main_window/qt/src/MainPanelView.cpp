#include "Orbenvaile/main_window/MainPanelView.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/AvatarTile.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "Orbenvaile/main_window/ElidedLabel.hpp"
#include "KeyedRows.hpp"
#include "MainListRows.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "Orbenvaile/views/PopupAccess.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

namespace {

// The most of the header's width the team's name takes.
constexpr int teamNameWidth = 170;

// Keeps the list's rows one width whether or not its scroll bar shows: while the bar is hidden
// its width stays free at the rows' right. A bar that comes with a notice under the list would
// otherwise narrow the rows, rewrap their texts and move a button from under the pointer.
class SteadyRowWidth final : public QObject {
public:
    SteadyRowWidth(QScrollArea& scroll, QLayout& rows)
        : QObject(&scroll), area_(scroll), viewport_(*scroll.viewport()), bar_(*scroll.verticalScrollBar()), rows_(rows) {
        viewport_.installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &viewport_ && event->type() == QEvent::Resize) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        const int right = bar_.isVisibleTo(&area_) ? 0 : bar_.sizeHint().width();
        QMargins m = rows_.contentsMargins();
        if (m.right() == right) return;
        m.setRight(right);
        rows_.setContentsMargins(m);
    }

    // Plain widgets: the filter still hears the viewport while the area is being destroyed.
    QWidget& area_;
    QWidget& viewport_;
    QScrollBar& bar_;
    QLayout& rows_;
};

}  // namespace

MainPanelView::MainPanelView(const Content& c, QWidget* parent) : QWidget(parent) {
    setObjectName("main");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildSidebar(c));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addLayout(buildHeader());
    column->addWidget(buildList(), 1);
    outer->addLayout(column, 1);
    setContent(c);
}

MainPanelView::~MainPanelView() = default;

void MainPanelView::setContent(const Content& c) {
    showSidebar(c);
    showHeader(c);
    rows_->show(mainListRows(*this, c));
}

QWidget* MainPanelView::buildSidebar(const Content& c) {
    auto* sidebarBox = new QWidget(this);
    sidebarBox->setObjectName("sidebar");
    sidebarBox->setFixedWidth(64);
    sidebar_ = new QVBoxLayout(sidebarBox);
    // Narrow side margins: the buttons sit centred anyway, and the version below needs the width.
    sidebar_->setContentsMargins(4, 12, 4, 12);
    sidebar_->setSpacing(6);
    auto* people = sidebarButton("person.2", "People", nullptr);
    people->setCheckable(true);
    people->setChecked(true);
    missed_ = sidebarButton("clock.arrow.circlepath", "Missed calls", &MainPanelView::onShowMissedCalls);
    sidebarButton("gearshape", "Settings", &MainPanelView::onOpenSettings);
    sidebar_->addStretch();
    sidebarButton("power", "Quit Orbenvaile", &MainPanelView::onQuit);
    avatarButton_ = new QPushButton(sidebarBox);
    avatarButton_->setObjectName("avatarButton");
    avatarButton_->setFlat(true);
    avatarButton_->setFixedSize(44, 44);
    avatarButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    avatar_ = new AvatarTile(c.ownName, 40, c.status.colour, avatarButton_);
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(avatarButton_, &QPushButton::clicked, this, [this] {
        if (onOpenSettings) onOpenSettings();
    });
    sidebar_->addWidget(avatarButton_, 0, Qt::AlignHCenter);
    status_ = text(sidebarBox, "statusText", c.status.text, -3);
    sidebar_->addWidget(status_);
    addVersion(c);
    return sidebarBox;
}

QToolButton* MainPanelView::sidebarButton(const char* symbol, const char* help,
                                          std::function<void()> MainPanelView::*slot) {
    auto* b = iconButton(sidebar_->parentWidget(), symbol, help, Colour::secondary, false);
    if (slot) {
        connect(b, &QToolButton::clicked, this, [this, slot] {
            if (this->*slot) (this->*slot)();
        });
    }
    sidebar_->addWidget(b, 0, Qt::AlignHCenter);
    return b;
}

void MainPanelView::addVersion(const Content& c) {
    if (c.version.empty()) return;
    auto* version = text(sidebar_->parentWidget(), "version", c.version, -4);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(7);
    version->setFont(mono);
    version->setWordWrap(false);
    version->setAlignment(Qt::AlignHCenter);
    version->setToolTip(views::plainTip(q(c.versionHelp)));
    tint(version, Colour::secondary);
    sidebar_->addWidget(version);
}

void MainPanelView::showSidebar(const Content& c) {
    avatarButton_->setToolTip(views::plainTip(q(c.ownName + " • " + c.status.text)));
    avatarButton_->setAccessibleName(q(c.ownName + ", " + c.status.text + ". Settings"));
    avatar_->setLook(c.ownName, c.status.colour, false);
    status_->setText(q(c.status.text));
    tint(status_, c.status.colour);
    showMissedBadge(c.missedBadge);
}

void MainPanelView::showMissedBadge(const SidebarBadge& badge) {
    if (!badge.text) {
        delete missedBadge_;
        missedBadge_ = nullptr;
        missed_->setAccessibleDescription({});
        return;
    }
    if (!missedBadge_) {
        missedBadge_ = new QLabel(missed_);
        missedBadge_->setTextFormat(Qt::PlainText);
        missedBadge_->setObjectName("missedBadge");
        missedBadge_->setAlignment(Qt::AlignCenter);
        missedBadge_->setMinimumSize(16, 16);
        missedBadge_->setStyleSheet("background: #ff3b30; color: white; border-radius: 8px; font-size: 8pt; "
                                    "font-weight: 700; padding: 0 3px;");
        missedBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (missed_->isVisible()) missedBadge_->show();
    }
    missedBadge_->setText(q(*badge.text));
    missedBadge_->adjustSize();
    missedBadge_->move(missed_->width() - missedBadge_->width() + 2, -2);
    missed_->setAccessibleDescription(q(badge.accessibilityValue));
}

QLayout* MainPanelView::buildHeader() {
    header_ = new QHBoxLayout;
    header_->setContentsMargins(18, 8, 18, 8);
    header_->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setObjectName("search");
    search_->setPlaceholderText("Search people...");
    search_->setAccessibleName("Search people");
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (onSearch) onSearch(t.toStdString());
    });
    header_->addWidget(search_, 1);
    auto* inviteGuest = iconButton(this, "person.badge.key", "Invite guest", Colour::secondary, false);
    connect(inviteGuest, &QToolButton::clicked, this, [this] {
        if (onInviteGuest) onInviteGuest();
    });
    views::opensPopups(*inviteGuest);
    inviteGuest_ = inviteGuest;
    header_->addWidget(inviteGuest);
    return header_;
}

void MainPanelView::showHeader(const Content& c) {
    if (c.teamName.empty()) {
        delete team_;
        team_ = nullptr;
    } else {
        if (!team_) {
            // A long name gives way ("…") and leaves the search field its room.
            team_ = oneLine(this, "team", c.teamName, 3, true);
            team_->setMaximumWidth(teamNameWidth);
            header_->insertWidget(0, team_);
            if (isVisible()) team_->show();
        }
        static_cast<ElidedLabel*>(team_)->setFullText(q(c.teamName));
        team_->setToolTip("Your team");
    }
    // The field is the search text's source: it changes only when the text is set from elsewhere
    // (cleared), so typing keeps its cursor and selection.
    if (search_->text().toStdString() != c.searchText) search_->setText(QString::fromStdString(c.searchText));
    if (c.searchText.empty()) {
        delete clearSearch_;
        clearSearch_ = nullptr;
    } else if (!clearSearch_) {
        clearSearch_ = new QToolButton(this);
        clearSearch_->setObjectName("clearSearch");
        clearSearch_->setIcon(views::symbolIcon("xmark.circle.fill", qColour(Colour::secondary)));
        clearSearch_->setProperty("symbol", "xmark.circle.fill");
        clearSearch_->setAccessibleName("Clear search");
        clearSearch_->setAutoRaise(true);
        connect(clearSearch_, &QToolButton::clicked, this, [this] {
            if (onSearch) onSearch("");
        });
        header_->insertWidget(header_->indexOf(search_) + 1, clearSearch_);
        setTabOrder(search_, clearSearch_);
        setTabOrder(clearSearch_, inviteGuest_);
        if (isVisible()) clearSearch_->show();
    }
}

QWidget* MainPanelView::buildList() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 12);
    rows->setSpacing(0);
    rows->addStretch();
    rows_ = std::make_unique<KeyedRows>(list, rows);
    scroll->setWidget(list);
    new SteadyRowWidth(*scroll, *rows);
    return scroll;
}

}  // namespace Orbenvaile::main_window
