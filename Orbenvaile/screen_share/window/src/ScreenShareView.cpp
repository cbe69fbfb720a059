#include "Orbenvaile/screen_share/ScreenShareView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "PictureArea.hpp"

namespace Orbenvaile::screen_share {

namespace {

// A text a person reads, in this platform's words.
QString q(const std::string& text) { return views::platformWords(QString::fromStdString(text)); }
// A button or menu text: "&" stands for itself, not for a shortcut.
QString literal(const std::string& text) { return q(text).replace("&", "&&"); }

const char* fill(Tint tint) {
    switch (tint) {
        case Tint::red: return "rgba(215, 0, 21, 217)";
        case Tint::orange: return "rgba(201, 52, 0, 217)";
        case Tint::green: return "rgba(36, 138, 61, 217)";
        default: return "rgba(0, 0, 0, 217)";
    }
}

// A banner's pill: as wide as its text on one line, and where the window is narrower, as wide as
// the window lets it be, its text going on to further lines (a reason is read whole).
class PillLabel final : public QLabel {
public:
    PillLabel() {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setIndent(0);  // the padding is the pill's inner margin
    }
    // A wrapping label would otherwise ask for a guessed width, and break even a short text.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int oneLine = fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, text()).width() + m.left() +
                            m.right() + 2 * margin() + 1;
        return {oneLine, heightForWidth(oneLine)};
    }
};

// `space` keeps the pill off the area's edge (8 above the control banner, 12 below the status
// banner, 12 on either side where it wraps). A black pill also gets a faint light edge: on the
// black waiting screen it would not show at all.
void pill(QLabel* label, const std::optional<Banner>& banner, const char* space) {
    label->setVisible(banner.has_value());
    if (!banner) return;
    label->setText(q(banner->text));
    const bool black = banner->tint != Tint::red && banner->tint != Tint::orange && banner->tint != Tint::green;
    label->setStyleSheet(QString("color: white; font-weight: 600; padding: 4px 10px; border-radius: 10px; "
                                 "margin-left: 12px; margin-right: 12px; background: %1; %2 %3")
                             .arg(fill(banner->tint), space,
                                  black ? "border: 1px solid rgba(255, 255, 255, 110);" : "border: none;"));
}

void stripToggle(QToolButton* button, const Toggle& t) {
    button->setProperty("symbol", QString::fromStdString(t.symbol));
    button->setIcon(views::symbolIcon(t.symbol, t.on ? QColor(Qt::white) : QColor(0x6e, 0x6e, 0x73)));
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setText(q(t.help));
    button->setToolTip(views::plainTip(q(t.help)));
    button->setAccessibleName(q(t.help));
    button->setEnabled(t.enabled);
    button->setStyleSheet(t.on ? "color: white; background: #0a60d0; border-radius: 5px; padding: 1px 6px;"
                               : "color: #6e6e73; background: rgba(128,128,128,46); border-radius: 5px; padding: 1px 6px;");
}

// Qt names an instant-popup button's "ShowMenu" action to assistive tools but does nothing when
// it is asked for; this button's menu opens by that action (and by "Press") as it does by a click.
// Queued, so the tool's call returns while the menu is up. Qt lists a pop-up menu under no node of
// the tree, so its items could not be reached: the menu is this button's child, and each item is
// pressed through it as by a click.
class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}
    int childCount() const override { return QAccessibleWidget::childCount() + (menu() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        return index == own ? menu() : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child == menu()) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QStringList actionNames() const override {
        if (!widget()->isEnabled()) return {};
        return {showMenuAction(), pressAction()};
    }
    void doAction(const QString& action) override {
        auto* button = static_cast<QToolButton*>(widget());
        if (!button->isEnabled() || !button->menu()) return;
        if (action == showMenuAction() || action == pressAction())
            QMetaObject::invokeMethod(button, &QToolButton::showMenu, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAccessibleInterface* menu() const {
        QMenu* items = static_cast<QToolButton*>(widget())->menu();
        return items ? QAccessible::queryAccessibleInterface(items) : nullptr;
    }
};

constexpr const char* menuForAssistiveTools = "orbenvaileMenuForAssistiveTools";

QAccessibleInterface* menuButtonInterface(const QString&, QObject* object) {
    auto* button = qobject_cast<QToolButton*>(object);
    if (button && button->property(menuForAssistiveTools).toBool()) return new MenuButtonAccessible(button);
    return nullptr;
}

}  // namespace

ScreenShareView::ScreenShareView(std::shared_ptr<AppModel> model, std::string sessionID,
                                 std::function<QWidget*()> makeCanvas, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), id_(std::move(sessionID)) {
    setObjectName("screenShareView");
    setMinimumSize(screen_share::minimumWidth, screen_share::minimumHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeStrip());
    QGridLayout* grid = addPictureArea(outer, 0, makeCanvas ? makeCanvas() : nullptr);
    addBanners(grid);
    grid->addWidget(makeWaitingScreen(), 0, 0);
    // The status banner often says why there is no picture yet, so it stays above the waiting
    // screen; the control banner belongs to the picture, under it.
    statusBanner_->raise();
    makePasswordSheet();
    followSession();
    redraw();
}

QWidget* ScreenShareView::makeStrip() {
    auto* strip = new QWidget;
    strip->setFixedHeight(28);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(78, 0, 10, 0);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setProperty("symbol", "display");
    icon->setPixmap(views::symbolIcon("display", QColor(0x0a, 0x60, 0xd0)).pixmap(16, 16));
    row->addWidget(icon);
    name_ = new QLabel;
    name_->setTextFormat(Qt::PlainText);
    name_->setObjectName("sessionName");
    name_->setStyleSheet("color: #6e6e73; font-weight: 600;");
    row->addWidget(name_);
    row->addStretch();
    curtain_ = new QToolButton;
    curtain_->setObjectName("curtainToggle");
    connect(curtain_, &QToolButton::clicked, this, [this] { model_->viewing.toggleCurtain(id_); });
    row->addWidget(curtain_);
    drawing_ = new QToolButton;
    drawing_->setObjectName("drawingToggle");
    connect(drawing_, &QToolButton::clicked, this, [this] { model_->viewing.toggleDrawing(id_); });
    row->addWidget(drawing_);
    row->addWidget(makeModeButton());
    return strip;
}

QToolButton* ScreenShareView::makeModeButton() {
    mode_ = new QToolButton;
    mode_->setObjectName("modeMenu");
    mode_->setPopupMode(QToolButton::InstantPopup);
    mode_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mode_->setIconSize(QSize(14, 14));
    mode_->setStyleSheet("QToolButton { padding: 2px 8px; border-radius: 5px; background: rgba(128,128,128,46); }"
                         "QToolButton::menu-indicator { image: none; width: 0; }");
    // Made once: the redraws (every change and every second) only relabel its items, so an open
    // menu stays open.
    modeMenu_ = new QMenu(mode_);
    modeMenu_->setObjectName("modeMenuItems");
    for (const ScreenShareMode m : {ScreenShareMode::view, ScreenShareMode::control}) {
        QAction* item = modeMenu_->addAction(views::symbolIcon(modeSymbol(m)), literal(modeTitle(m)));
        item->setData(static_cast<int>(m));
        connect(item, &QAction::triggered, this, [this, m] { model_->viewing.setMode(id_, m); });
    }
    // An item pressed through the accessibility bus is triggered with the menu still up; chosen, it
    // closes as after a click.
    connect(modeMenu_, &QMenu::triggered, modeMenu_, [menu = modeMenu_] {
        if (menu->isVisible()) menu->close();
    });
    mode_->setMenu(modeMenu_);
    static const bool installed = [] {
        QAccessible::installFactory(menuButtonInterface);
        return true;
    }();
    (void)installed;
    mode_->setProperty(menuForAssistiveTools, true);
    return mode_;
}

void ScreenShareView::addBanners(QGridLayout* grid) {
    controlBanner_ = new PillLabel;
    controlBanner_->setObjectName("controlBanner");
    grid->addWidget(controlBanner_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    statusBanner_ = new PillLabel;
    statusBanner_->setObjectName("statusBanner");
    grid->addWidget(statusBanner_, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
}

QWidget* ScreenShareView::makeWaitingScreen() {
    waiting_ = new QWidget;
    waiting_->setObjectName("waitingScreen");
    waiting_->setStyleSheet("background: black;");
    auto* wait = new QVBoxLayout(waiting_);
    wait->setSpacing(16);
    wait->addStretch();
    auto* screen = new QLabel;
    screen->setProperty("symbol", "display");
    screen->setPixmap(views::symbolIcon("display", QColor(0x4d, 0x4d, 0x4d)).pixmap(80, 80));  // faint on black
    screen->setAlignment(Qt::AlignCenter);
    wait->addWidget(screen);
    waitingTitle_ = new QLabel;
    waitingTitle_->setTextFormat(Qt::PlainText);
    waitingTitle_->setAlignment(Qt::AlignCenter);
    waitingTitle_->setStyleSheet("color: white; font-size: 16pt;");
    waitingTitle_->setWordWrap(true);
    wait->addWidget(waitingTitle_);
    waitingMode_ = new QLabel;
    waitingMode_->setTextFormat(Qt::PlainText);
    waitingMode_->setAlignment(Qt::AlignCenter);
    waitingMode_->setStyleSheet("color: rgba(255,255,255,179);");
    waitingMode_->setWordWrap(true);
    wait->addWidget(waitingMode_);
    controlBadge_ = new QLabel("Remote control is enabled");
    controlBadge_->setTextFormat(Qt::PlainText);
    controlBadge_->setStyleSheet("color: white; padding: 8px; border-radius: 8px; background: rgba(36,138,61,77);");
    wait->addWidget(controlBadge_, 0, Qt::AlignHCenter);
    wait->addStretch();
    return waiting_;
}

void ScreenShareView::makePasswordSheet() {
    sheet_ = new QDialog(this);
    sheet_->setObjectName("passwordSheet");
    sheet_->setFixedWidth(340);
    auto* form = new QVBoxLayout(sheet_);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(12);
    sheetTitle_ = new QLabel;
    sheetTitle_->setTextFormat(Qt::PlainText);
    sheetTitle_->setStyleSheet("font-weight: 600;");
    form->addWidget(sheetTitle_);
    sheetText_ = new QLabel;
    sheetText_->setTextFormat(Qt::PlainText);
    sheetText_->setWordWrap(true);
    form->addWidget(sheetText_);
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("Password");
    password_->setAccessibleName("Password");
    form->addWidget(password_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    connect_ = new QPushButton("Connect");
    connect_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(connect_);
    form->addLayout(buttons);
    connect(password_, &QLineEdit::textChanged, connect_,
            [this](const QString& text) { connect_->setEnabled(connectEnabled(text.toStdString())); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { submitPassword(); });
    connect(connect_, &QPushButton::clicked, this, [this] { submitPassword(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelPassword(); });
    connect(sheet_, &QDialog::rejected, this, [this] {
        // Dismissed by the system (Escape, closing): no password.
        if (model_->viewing.session(id_) && model_->viewing.session(id_)->asksPassword) cancelPassword();
    });
}

void ScreenShareView::followSession() {
    // Every change of the sessions, and every second so a pause ends on time.
    subscriptions_.push_back(model_->viewing.sessions().observe([this] { redraw(); }));
    auto* tick = new QTimer(this);
    tick->setInterval(static_cast<int>(std::chrono::milliseconds(bannerRedraw).count()));
    connect(tick, &QTimer::timeout, this, [this] { redraw(); });
    tick->start();
}

ScreenShareView::~ScreenShareView() = default;

void ScreenShareView::redraw() {
    const std::optional<ViewerSession> session = model_->viewing.session(id_);
    name_->setText(q(sessionName(session)));
    setWindowTitle(q(screen_share::windowTitle(session)));
    stripToggle(curtain_, curtainToggle(session));
    stripToggle(drawing_, drawingToggle(session));

    const ScreenShareMode current = session ? session->mode : ScreenShareMode::view;
    mode_->setText(literal(modeTitle(current)));
    const QString symbol = QString::fromStdString(modeSymbol(current));
    if (mode_->property("symbol").toString() != symbol) {
        mode_->setIcon(views::symbolIcon(modeSymbol(current)));
        mode_->setProperty("symbol", symbol);
    }
    mode_->setAccessibleName(q(modeLabel(session)));
    mode_->setEnabled(offersControls(session));
    if (!mode_->isEnabled() && modeMenu_->isVisible()) modeMenu_->close();
    for (QAction* item : modeMenu_->actions()) {
        const auto m = static_cast<ScreenShareMode>(item->data().toInt());
        const QString text = literal(modeTitle(m) + (m == current ? "  ✓" : ""));
        if (item->text() != text) item->setText(text);
    }

    pill(controlBanner_, controlBanner(session, std::chrono::system_clock::now()), "margin-top: 8px;");
    pill(statusBanner_, statusBanner(session), "margin-bottom: 12px;");

    const auto waiting = waitingScreen(session);
    waiting_->setVisible(waiting.has_value());
    if (const auto outage = outageScreen(session); waiting && outage) {
        // Why there is no picture, in place of the wait.
        waitingTitle_->setText(q(outage->title));
        waitingMode_->setText(q(outage->detail));
        controlBadge_->setVisible(false);
    } else if (waiting) {
        waitingTitle_->setText(q(waiting->title));
        waitingMode_->setText(q(waiting->mode));
        controlBadge_->setVisible(waiting->controlBadge);
    }

    const auto sheet = screen_share::passwordSheet(session);
    if (sheet) {
        sheetTitle_->setText(q(sheet->title));
        sheetText_->setText(q(sheet->explanation));
        sheetText_->setStyleSheet(sheet->wrong ? "color: #d70015;" : "color: #6e6e73;");
        connect_->setEnabled(connectEnabled(password_->text().toStdString()));
        if (!sheet_->isVisible()) sheet_->open();
    } else if (sheet_->isVisible()) {
        sheet_->hide();
    }
}

void ScreenShareView::submitPassword() {
    const std::string text = password_->text().toStdString();
    if (!connectEnabled(text)) return;
    password_->clear();
    model_->viewing.answerPassword(id_, text);
}

void ScreenShareView::cancelPassword() {
    password_->clear();
    model_->viewing.answerPassword(id_, std::nullopt);
}

}  // namespace Orbenvaile::screen_share
