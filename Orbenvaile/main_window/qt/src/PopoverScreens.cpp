#include "Orbenvaile/main_window/PopoverScreens.hpp"

#include <QAbstractButton>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/CallStripView.hpp"
#include "Orbenvaile/main_window/GuestInviteView.hpp"
#include "Orbenvaile/main_window/LevelBar.hpp"
#include "Orbenvaile/main_window/LoginView.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/MissedCallsView.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/views/FocusRing.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"
#include "Orbenvaile/views/PopupAccess.hpp"

namespace Orbenvaile::main_window {

namespace {

// A text a person reads, in this platform's words.
QString q(const std::string& s) { return views::platformWords(QString::fromStdString(s)); }

WallTime wallNow(const AppModel& model) { return WallTime(std::chrono::milliseconds(model.clock().wallMs())); }

// A layer over the whole popover that dims what lies below and centres `card` on it.
QWidget* overlay(QWidget* parent, const char* name, QWidget* card) {
    auto* layer = new QWidget(parent);
    layer->setObjectName(name);
    layer->setAttribute(Qt::WA_StyledBackground);
    layer->setStyleSheet(QString("QWidget#") + name + " { background: rgba(0, 0, 0, 70); }");
    auto* layout = new QVBoxLayout(layer);
    layout->addWidget(card, 0, Qt::AlignCenter);
    layer->setGeometry(parent->rect());
    return layer;
}

}  // namespace

PopoverScreens::PopoverScreens(std::shared_ptr<AppModel> model, QWidget* parent, PressSource* presses)
    : QWidget(parent), model_(std::move(model)), presses_(presses) {
    setObjectName("popoverScreens");
    setFixedSize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Its buttons draw their own looks: the focus moved by the keyboard shows as a ring.
    new views::FocusRing(*this);
    // Under the screen, in the popover's own layout: the screen gives it room, so it never covers
    // a control.
    pressNoticeRow_ = new QWidget(this);
    auto* noticeRow = new QVBoxLayout(pressNoticeRow_);
    noticeRow->setContentsMargins(12, 6, 12, 12);
    pressNotice_ = new QLabel(pressNoticeRow_);
    pressNotice_->setObjectName("pressNotice");
    pressNotice_->setTextFormat(Qt::PlainText);
    pressNotice_->setWordWrap(true);
    pressNotice_->setAlignment(Qt::AlignCenter);
    pressNotice_->setStyleSheet(
        "QLabel#pressNotice { color: #c93400; font-weight: 600; background: palette(window); "
        "border: 1px solid #c93400; border-radius: 8px; padding: 8px; }");
    noticeRow->addWidget(pressNotice_);
    layout_->addWidget(pressNoticeRow_);
    pressNoticeRow_->hide();
    window()->installEventFilter(this);
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, [this] { tick(); });

    const auto later = [this] { schedule(); };
    subscriptions_.push_back(model_->session.snapshot.observe(later));
    subscriptions_.push_back(model_->people.all.observe(later));
    subscriptions_.push_back(model_->people.pendingScreenRequest.observe(later));
    subscriptions_.push_back(model_->call.snapshot().observe(later));
    subscriptions_.push_back(model_->call.failureMessage.observe(later));
    subscriptions_.push_back(model_->call.missedCalls().observe(later));
    subscriptions_.push_back(model_->hosting.snapshot().observe(later));
    subscriptions_.push_back(model_->hosting.helper.observe(later));
    subscriptions_.push_back(model_->viewing.sessions().observe(later));
    // The level moves many times a second: only its bar follows it.
    subscriptions_.push_back(model_->call.remoteAudioLevel.observe([this] {
        if (!current_) return;
        if (auto* bar = current_->findChild<LevelBar*>("level")) bar->setLevel(model_->call.remoteAudioLevel.get());
    }));
    refreshNow();
}

PopoverScreens::~PopoverScreens() {
    subscriptions_.clear();
    delete guestPopover_.data();
}

void PopoverScreens::schedule() {
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (posted_) refreshNow();
        },
        Qt::QueuedConnection);
}

void PopoverScreens::refreshNow() {
    posted_ = false;
    rebuild();
    syncAlert();
    syncSheet();
    const bool inCall = kind_ == PopoverScreen::main && model_->call.snapshot().get().phase != CallPhase::idle;
    // The call's duration and the missed calls' "… ago" move on by themselves.
    const bool ticking = inCall || sheet_;
    if (ticking && !ticker_->isActive()) ticker_->start();
    if (!ticking) ticker_->stop();
}

void PopoverScreens::rebuild() {
    const PopoverScreen kind = rootScreen(model_->session.snapshot.get().state);
    const bool same = current_ && kind == kind_;
    // Whether the focus is the screen's to pass on (on it, or nowhere in the window), and whose it was.
    QWidget* had = window()->focusWidget();
    const bool screensFocus = !had || (current_ && current_->isAncestorOf(had));
    const QVariant whose = had ? had->property(focusByRemoteProperty) : QVariant();
    if (same && kind == PopoverScreen::main) {
        // The main window is drawn again in place: its rows, focus and scroll position stay.
        static_cast<MainPanelView*>(current_)->setContent(mainContent());
        // Unless the control with the focus went with its row.
        if (had && screensFocus) focusFirstControl(whose);
        return;
    }
    QWidget* next = nullptr;
    if (kind == PopoverScreen::login) {
        next = buildLogin();
    } else if (kind == PopoverScreen::company) {
        next = buildCompanyKeeping(same);
    } else {
        searchText_.clear();
        showMissed_ = false;
        next = buildMain();
    }
    const bool firstMain = kind == PopoverScreen::main;
    // Drawn anew, the same screen keeps the keyboard focus on the control it was on.
    QWidget* focus = same ? sameControl(next) : nullptr;
    // And the team welcome its cards scrolled as they were.
    std::optional<CompanyView::Place> place;
    if (same && kind == PopoverScreen::company)
        place = static_cast<CompanyView*>(current_)->place(window()->focusWidget());
    if (current_) {
        layout_->removeWidget(current_);
        delete current_;
    }
    current_ = next;
    kind_ = kind;
    layout_->insertWidget(0, current_, 0, Qt::AlignCenter);
    fitScreen();
    current_->show();
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    } else if (screensFocus) {
        // Only the window's opening gives a focus of itself: a screen drawn after it is given one
        // here, ringed as at the opening.
        focus = focusFirstControl(whose);
    }
    if (place) static_cast<CompanyView*>(current_)->keepPlace(*place, focus);
    if (alert_) alert_->raise();
    if (sheet_) sheet_->raise();
    if (firstMain && isVisible()) maybeOpenSettings();
}

QWidget* PopoverScreens::buildCompanyKeeping(bool same) {
    const SessionSnapshot& session = model_->session.snapshot.get();
    std::optional<CompanyScreen> kept;
    if (same) {
        kept = static_cast<CompanyView*>(current_)->screen();
        // The creation is over once the team changes.
        if (!(session.team == companyTeam_)) kept->teamChanged();
    }
    companyTeam_ = session.team;
    return buildCompany(kept ? &*kept : nullptr);
}

QWidget* PopoverScreens::sameControl(QWidget* next) const {
    // The window's own focus child: it holds while a sign-in sheet or another window has the keyboard.
    QWidget* had = window()->focusWidget();
    if (!current_ || !had || !current_->isAncestorOf(had) || had->objectName().isEmpty()) return nullptr;
    // Named alike, and of the same invitation where it is on one.
    const QVariant team = had->property(teamIDProperty);
    for (auto* like : next->findChildren<QWidget*>(had->objectName())) {
        if (like->property(teamIDProperty) != team) continue;
        // What was noted on the control since it was made (whose input put the focus there) holds
        // for the new one; what the new one was made with stays its own.
        for (const QByteArray& name : had->dynamicPropertyNames())
            if (!name.startsWith("_q_") && !like->property(name.constData()).isValid())
                like->setProperty(name.constData(), had->property(name.constData()));
        return like;
    }
    return nullptr;
}

QWidget* PopoverScreens::focusFirstControl(const QVariant& whose) {
    QWidget* has = window()->focusWidget();
    if (has && current_->isAncestorOf(has) && has->isVisibleTo(window())) return nullptr;
    // The first control the person's Tab would reach.
    for (QWidget* w = current_->nextInFocusChain(); w != current_; w = w->nextInFocusChain()) {
        if (!current_->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || !w->isEnabled() || !w->isVisibleTo(window()))
            continue;
        // The program moved the focus, not the person: whose it was holds for the new control.
        if (whose.isValid()) w->setProperty(focusByRemoteProperty, whose);
        w->setFocus(Qt::OtherFocusReason);
        return w;
    }
    return nullptr;
}

QWidget* PopoverScreens::buildLogin() {
    auto* view = new LoginView(loginScreen(model_->session.snapshot.get(), model_->call.failureMessage.get()), this);
    std::weak_ptr<AppModel> weak = model_;
    view->onSignIn = [weak](SignInProvider provider) {
        if (auto m = weak.lock()) m->session.signIn(provider);
    };
    view->onSignOut = [weak] {
        if (auto m = weak.lock()) m->session.signOut();
    };
    return view;
}

QWidget* PopoverScreens::buildCompany(const CompanyScreen* kept) {
    const SessionSnapshot& session = model_->session.snapshot.get();
    auto* view = new CompanyView(session, this);
    std::weak_ptr<AppModel> weak = model_;
    view->onCreate = [weak](std::string name) {
        if (auto m = weak.lock()) m->session.createTeam(std::move(name));
    };
    const auto invite = [weak](const std::string& teamID) -> std::optional<TeamInvite> {
        auto m = weak.lock();
        if (!m) return std::nullopt;
        for (const auto& i : m->session.snapshot.get().invites)
            if (i.teamID == teamID) return i;
        return std::nullopt;
    };
    view->onJoin = [this, weak, invite](const std::string& teamID) {
        if (!consentPress()) return;
        auto m = weak.lock();
        if (auto i = invite(teamID); m && i) m->session.acceptInvite(*i);
    };
    view->onDecline = [weak, invite](const std::string& teamID) {
        auto m = weak.lock();
        if (auto i = invite(teamID); m && i) m->session.declineInvite(*i);
    };
    view->onSignOut = [weak] {
        if (auto m = weak.lock()) m->session.signOut();
    };
    if (kept) {
        // The field's text brings the name back through its own change handler.
        if (auto* field = view->findChild<QLineEdit*>("teamName")) field->setText(QString::fromStdString(kept->companyName));
        view->screen().companyName = kept->companyName;
        view->screen().isCreating = kept->isCreating;
        view->refresh();
    }
    return view;
}

std::optional<std::string> PopoverScreens::ownComputerName() const {
    return computerName ? computerName() : std::nullopt;
}

MainPanelView::Content PopoverScreens::mainContent() const {
    const SessionSnapshot& s = model_->session.snapshot.get();
    const CallSnapshot& call = model_->call.snapshot().get();
    const PeopleModel& people = model_->people;
    MainPanelView::Content c;
    if (s.team) c.teamName = s.team->name;
    c.ownName = s.account ? s.account->name : ownComputerName().value_or("This Mac");
    c.status = mainStatus(s, call);
    c.searchText = searchText_;
    c.callTitle = callSectionTitle(call);
    if (call.phase != CallPhase::idle) c.call = callStrip(call, people.all.get(), s, ownComputerName(), wallNow(*model_));
    c.level = model_->call.remoteAudioLevel.get();
    c.people = peopleList(s, people.colleagues(), people.ownMacs(), searchText_);
    const auto me = people.myUID();
    const auto row = [&](const Person& p) {
        const bool own = p.uid && me && *p.uid == *me;
        const bool sharing = call.sharerID == p.id && !call.isSharingScreen;
        const bool window = model_->viewing.session(p.id).has_value();
        return personRow(p, people.displayName(p), own, sharing, window, model_->relation(p));
    };
    for (const auto& p : c.people.team) c.teamRows.push_back(row(p));
    for (const auto& p : c.people.ownMacs) c.ownRows.push_back(row(p));
    for (const auto& v : model_->viewing.listedSessions()) c.viewing.push_back({v.id, v.name, v.connected});
    c.watchers = model_->hosting.snapshot().get().watchers;
    c.helperReady = model_->hosting.helper.get() == ControlServiceState::ready;
    c.missedBadge = sidebarBadge(static_cast<long long>(model_->call.unseenMissedCalls().size()));
    c.version = "v" + appShortVersion() + "." + appBuildVersion();
    c.versionHelp = "Orbenvaile " + appShortVersion() + " build " + appBuildVersion();
    return c;
}

QWidget* PopoverScreens::buildMain() {
    auto* view = new MainPanelView(mainContent(), this);
    std::weak_ptr<AppModel> weak = model_;
    view->onSearch = [this](std::string text) {
        searchText_ = std::move(text);
        schedule();
    };
    view->onInviteGuest = [this, view] {
        if (guestPopover_) return;
        auto* popover = guestInvitePopover(model_, this);
        guestPopover_ = popover;
        popover->popUpBelow(view->inviteGuestButton());
    };
    view->onReopenViewing = [weak](const std::string& id) {
        if (auto m = weak.lock()) m->viewing.showScreenWindow(id);
    };
    view->onStopViewing = [weak](const std::string& id) {
        if (auto m = weak.lock()) m->viewing.stopViewing(id);
    };
    view->onShowSharePreview = [weak] {
        auto m = weak.lock();
        if (auto p = m ? m->presenter.lock() : nullptr) p->showLocalPreview();
    };
    view->onStopSharing = [weak] {
        if (auto m = weak.lock()) m->hosting.stopSharing();
    };
    view->onSetMayControl = [this, weak](const Watcher& w, bool may) {
        if (may && !consentPress()) return;
        if (auto m = weak.lock()) m->hosting.setMayControl(w, may);
    };
    view->onStopWatcher = [weak](const Watcher& w) {
        if (auto m = weak.lock()) m->hosting.stopWatcher(w);
    };
    view->onPersonAction = [this](const Person& p, RowControl::Action a) { personAction(p, a); };
    view->onCallAction = [this](StripControl::Action a) { callAction(a); };
    view->onShowMissedCalls = [this] {
        showMissed_ = true;
        schedule();
    };
    view->onOpenSettings = [this] {
        if (onOpenSettings) onOpenSettings();
    };
    view->onQuit = [this] {
        if (onQuit) onQuit();
    };
    return view;
}

void PopoverScreens::personAction(const Person& person, RowControl::Action action) {
    using A = RowControl::Action;
    switch (action) {
    case A::none: return;
    case A::showScreen: model_->viewing.showScreenWindow(person.id); return;
    case A::ring:
    case A::addToCall: model_->call.ring(person, false); return;
    case A::ringAndShare: model_->call.ring(person, true); return;
    case A::askToJoin: model_->call.askToJoin(person); return;
    case A::requestScreen: model_->people.showScreen(person); return;
    case A::cancelScreenRequest: model_->people.cancelScreenRequest(); return;
    case A::hangUp: {
        // Viewing an own Mac stops that view; anything else (a call share included) ends the call.
        const auto session = model_->viewing.session(person.id);
        if (session && session->kind == ViewerKind::ownMac) {
            model_->viewing.stopViewing(person.id);
        } else {
            model_->call.endCall();
        }
        return;
    }
    }
}

void PopoverScreens::callAction(StripControl::Action action) {
    using A = StripControl::Action;
    switch (action) {
    case A::preview:
        if (auto p = model_->presenter.lock()) p->showLocalPreview();
        return;
    case A::mute: model_->call.toggleMute(); return;
    case A::camera: model_->call.toggleCamera(); return;
    case A::share: model_->call.toggleScreenShare(); return;
    case A::options: showSharingOptions(); return;
    case A::endCall: model_->call.endCall(); return;
    }
}

void PopoverScreens::showSharingOptions() {
    SettingsModel& settings = model_->settings;
    settings.refreshDisplays();
    const std::vector<DisplayChoice> displays = settings.displays.get();
    auto* menu = new QMenu(this);
    menu->setObjectName("sharingOptions");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<AppModel> weak = model_;
    const auto sections = sharingOptions(settings.shareQuality().get(), settings.shareFps().get(),
                                         settings.shareDisplayID().get(), displays);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        menu->addSection(q(sections[s].title));
        for (std::size_t i = 0; i < sections[s].items.size(); ++i) {
            const auto& item = sections[s].items[i];
            QAction* action = menu->addAction(q(item.label));
            action->setCheckable(true);
            action->setChecked(item.checked);
            connect(action, &QAction::triggered, this, [weak, s, i, displays] {
                auto m = weak.lock();
                if (!m) return;
                if (s == 0) m->settings.setShareQuality(allVideoQualities[i]);
                else if (s == 1) m->settings.setShareFps(shareRates[i]);
                else m->settings.setShareDisplayID(displays[i].id);
            });
        }
    }
    // An item chosen through the accessibility bus is triggered with the menu still up; chosen, it
    // closes as after a click.
    connect(menu, &QMenu::triggered, menu, [menu] {
        if (menu->isVisible()) menu->close();
    });
    QToolButton* anchor = current_ ? current_->findChild<QToolButton*>("chevron.down") : nullptr;
    if (anchor) {
        views::listPopupUnder(*anchor, *menu);
        views::popUp(*menu, *anchor);
    } else {
        menu->popup(QCursor::pos());
    }
}

void PopoverScreens::syncAlert() {
    const auto& failure = model_->call.failureMessage.get();
    // The sign-in screen shows failures as its own red line.
    if (!failure || kind_ == PopoverScreen::login) {
        delete alert_;
        alert_ = nullptr;
        return;
    }
    const QString title = kind_ == PopoverScreen::company ? "Error" : "Call Failed";
    if (!alert_) {
        auto* card = new QWidget;
        card->setObjectName("alertCard");
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet("QWidget#alertCard { background: palette(window); border-radius: 12px; }");
        card->setFixedWidth(300);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(20, 20, 20, 16);
        v->setSpacing(10);
        auto* heading = new QLabel(card);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName("alertTitle");
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        heading->setAlignment(Qt::AlignHCenter);
        v->addWidget(heading);
        auto* message = new QLabel(card);
        message->setTextFormat(Qt::PlainText);
        message->setObjectName("alertMessage");
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignHCenter);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(message);
        auto* ok = new QPushButton("OK", card);
        ok->setObjectName("alertOK");
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, [this] { dismissAlert(); });
        // Escape closes it too, but only "OK" ends a team creation.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), card);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] {
            if (alert_) alert_->hide();
            model_->call.failureMessage.set(std::nullopt);
        });
        v->addWidget(ok, 0, Qt::AlignHCenter);
        alert_ = overlay(this, "alert", card);
        alert_->show();
        ok->setFocus();
    }
    alert_->findChild<QLabel*>("alertTitle")->setText(title);
    alert_->setAccessibleName(title);
    alert_->findChild<QLabel*>("alertMessage")->setText(q(*failure));
    alert_->setGeometry(rect());
    alert_->raise();
}

void PopoverScreens::dismissAlert() {
    if (kind_ == PopoverScreen::company && current_) {
        auto* view = static_cast<CompanyView*>(current_);
        std::optional<std::string> failure = model_->call.failureMessage.get();
        view->screen().dismissError(failure);
        view->refresh();
    }
    if (alert_) alert_->hide();
    model_->call.failureMessage.set(std::nullopt);
}

void PopoverScreens::syncSheet() {
    const auto& calls = model_->call.missedCalls().get();
    if (!showMissed_ || kind_ != PopoverScreen::main) {
        showMissed_ = false;
        delete sheet_;
        sheet_ = nullptr;
        return;
    }
    if (sheet_ && calls == sheetCalls_) return;
    delete sheet_;
    sheetCalls_ = calls;
    auto* view = new MissedCallsView(calls, wallNow(*model_));
    view->setAutoFillBackground(true);
    view->onClose = [this] {
        showMissed_ = false;
        if (sheet_) sheet_->hide();
        schedule();
    };
    view->onClearAll = [this] {
        model_->call.clearMissedCalls();
        showMissed_ = false;
        if (sheet_) sheet_->hide();
        schedule();
    };
    sheet_ = overlay(this, "missedCallsSheet", view);
    sheet_->show();
    sheet_->raise();
    if (alert_) alert_->raise();
    QMetaObject::invokeMethod(this, [this] { markShownMissedCalls(); }, Qt::QueuedConnection);
}

void PopoverScreens::markShownMissedCalls() {
    if (!sheet_) return;
    sheet_->layout()->activate();
    auto* view = sheet_->findChild<MissedCallsView*>("missedCalls");
    if (!view) return;
    view->layout()->activate();
    // Only the rows that came into view; the rest stay unviewed.
    std::vector<std::string> shown;
    for (auto* row : view->findChildren<QWidget*>(QRegularExpression("^missed-"))) {
        const QRect r = row->geometry();
        if (r.height() > 0 && view->rect().contains(r)) shown.push_back(row->objectName().mid(7).toStdString());
    }
    for (const auto& id : shown) {
        const auto& calls = model_->call.missedCalls().get();
        const auto it = std::find_if(calls.begin(), calls.end(), [&](const MissedCall& c) { return c.id == id; });
        if (it != calls.end() && !it->isViewed) model_->call.markMissedCallsViewed(id);
    }
}

void PopoverScreens::tick() {
    if (!current_ || kind_ != PopoverScreen::main) return;
    if (auto* sheet = sheet_ ? sheet_->findChild<MissedCallsView*>("missedCalls") : nullptr)
        sheet->setNow(wallNow(*model_));
    auto* strip = current_->findChild<CallStripView*>("callStrip");
    if (!strip) return;
    // Anything else that changed comes with the next redraw.
    (void)strip->showStatus(callStrip(model_->call.snapshot().get(), model_->people.all.get(),
                                      model_->session.snapshot.get(), ownComputerName(), wallNow(*model_)));
}

void PopoverScreens::maybeOpenSettings() {
    // Once per process, however often the popover shows.
    static bool opened = false;
    if (!openSettingsOnFirstMain || opened) return;
    opened = true;
    if (onOpenSettings) onOpenSettings();
}

void PopoverScreens::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (kind_ == PopoverScreen::main) maybeOpenSettings();
}

void PopoverScreens::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (alert_) alert_->setGeometry(rect());
    if (sheet_) sheet_->setGeometry(rect());
}

// The notice is about the press just made: it goes with the popover.
void PopoverScreens::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pressNoticeRow_->hide();
    fitScreen();
}

bool PopoverScreens::consentPress() {
    if (consentPressAccepted(presses_)) {
        pressNoticeRow_->hide();
        fitScreen();
        return true;
    }
    showPressNotice(refusedPressNotice(*presses_));
    return false;
}

void PopoverScreens::showPressNotice(const char* why) {
    pressNotice_->setText(QString::fromUtf8(why));
    pressNoticeRow_->show();
    fitScreen();
}

// A key reaches the window itself only where no control of it has the focus.
bool PopoverScreens::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::KeyPress && window()->focusWidget() == nullptr) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool presses = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                             key->key() == Qt::Key_Enter || key->key() == Qt::Key_Select;
        if (presses && !key->isAutoRepeat()) showPressNotice(unfocusedKeyNotice);
    }
    return QWidget::eventFilter(watched, event);
}

// The screen makes room for the notice under it: nothing of the screen lies beneath the notice.
void PopoverScreens::fitScreen() {
    if (!current_) return;
    int room = 0;
    if (!pressNoticeRow_->isHidden()) {
        room = pressNoticeRow_->heightForWidth(width());
        if (room < 0) room = pressNoticeRow_->sizeHint().height();
    }
    current_->setFixedHeight(static_cast<int>(popoverHeight) - room);
}

}  // namespace Orbenvaile::main_window
