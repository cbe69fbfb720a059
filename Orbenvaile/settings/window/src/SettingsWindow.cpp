#include "Orbenvaile/settings/SettingsWindow.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "Orbenvaile/main_window/ElidedLabel.hpp"
#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/main_window/Widgets.hpp"
#include "Orbenvaile/settings/SettingsViewModel.hpp"
#include "Orbenvaile/views/ButtonStyles.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::settings {

namespace {

// A text a person reads, in this platform's words.
QString q(const std::string& text) { return views::platformWords(QString::fromStdString(text)); }

const char* colour(Tint tint) {
    switch (tint) {
        case Tint::red: return "#d70015";
        case Tint::orange: return "#c93400";
        case Tint::green: return "#248a3d";
        case Tint::blue: return "#0a60d0";
        case Tint::secondary: return "#6e6e73";
        case Tint::primary: break;
    }
    return "#1d1d1f";
}

QLabel* label(const std::string& text, Tint tint = Tint::primary, int points = 0, bool bold = false) {
    auto* l = new QLabel(q(text));
    l->setTextFormat(Qt::PlainText);
    QString style = QString("color: %1;").arg(colour(tint));
    if (points > 0) style += QString(" font-size: %1pt;").arg(points);
    if (bold) style += " font-weight: 600;";
    l->setStyleSheet(style);
    l->setWordWrap(true);
    return l;
}

QVBoxLayout* section(QVBoxLayout* list, const char* title) {
    // An "&" in a title is text, not a keyboard mnemonic.
    auto* box = new QGroupBox(q(title).replace("&", "&&"));
    box->setObjectName(title);
    box->setAccessibleName(q(title));
    auto* layout = new QVBoxLayout(box);
    list->addWidget(box);
    return layout;
}

QHBoxLayout* valueRow(QVBoxLayout* into, const std::string& name, QWidget* value) {
    auto* row = new QHBoxLayout;
    // A row's name stays on one line; the value gives way.
    auto* title = label(name, Tint::secondary);
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch();
    row->addWidget(value);
    into->addLayout(row);
    return row;
}

QCheckBox* toggle(QVBoxLayout* into, const char* title, bool on, std::function<void(bool)> changed,
                  const Caption& caption) {
    auto* box = new QCheckBox(q(title));
    box->setAccessibleName(q(title));
    box->setChecked(on);
    QObject::connect(box, &QCheckBox::toggled, box, [changed = std::move(changed)](bool value) { changed(value); });
    into->addWidget(box);
    into->addWidget(label(caption.text, caption.error ? Tint::red : Tint::secondary, 8));
    return box;
}

// The team's name and id beside the person's own role.
QHBoxLayout* teamHeader(const SessionSnapshot& session) {
    auto* header = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->addWidget(label(session.team->name, Tint::primary, 11, true));
    // The id is what support asks for; named, so it does not read as part of the team's name.
    auto* id = label("Team ID " + session.team->id, Tint::secondary, 7);
    id->setObjectName("teamID");
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(id);
    header->addLayout(names);
    header->addStretch();
    header->addWidget(new main_window::RoleBadgeView(session.role, false));
    return header;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    return line;
}

// Where a control stands among the rows, to find its like in rows drawn again: its kind, its name,
// and which of the controls of that kind and name it is; and the same by its key, for a control
// whose words change with what it did ("Set…" that becomes "Change…").
struct ControlPlace {
    QByteArray kind;
    QString name;
    qsizetype index = -1;
    QString key;
    qsizetype keyIndex = -1;
};

QString controlName(const QWidget* w) {
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    return w->objectName();
}

// The object names of a control and of the rows and sections around it; none for a control
// without a name of its own.
QString keyOf(const QWidget* content, const QWidget* w) {
    if (w->objectName().isEmpty()) return {};
    QStringList names;
    for (; w != nullptr && w != content; w = w->parentWidget())
        if (!w->objectName().isEmpty()) names.prepend(w->objectName());
    return names.join('/');
}

QList<QWidget*> alike(QWidget* content, const QByteArray& kind, const QString& name) {
    QList<QWidget*> found;
    for (QWidget* w : content->findChildren<QWidget*>())
        if (kind == w->metaObject()->className() && controlName(w) == name) found.push_back(w);
    return found;
}

QList<QWidget*> alikeByKey(QWidget* content, const QByteArray& kind, const QString& key) {
    QList<QWidget*> found;
    for (QWidget* w : content->findChildren<QWidget*>())
        if (kind == w->metaObject()->className() && keyOf(content, w) == key) found.push_back(w);
    return found;
}

std::optional<ControlPlace> placeOf(QWidget* content, QWidget* focused) {
    if (content == nullptr || focused == nullptr || !content->isAncestorOf(focused)) return std::nullopt;
    ControlPlace place{focused->metaObject()->className(), controlName(focused), -1, {}, -1};
    place.index = alike(content, place.kind, place.name).indexOf(focused);
    place.key = keyOf(content, focused);
    if (!place.key.isEmpty()) place.keyIndex = alikeByKey(content, place.kind, place.key).indexOf(focused);
    return place;
}

QWidget* controlAt(QWidget* content, const ControlPlace& place) {
    const QList<QWidget*> found = alike(content, place.kind, place.name);
    if (place.index >= 0 && place.index < found.size()) return found[place.index];
    if (place.key.isEmpty()) return nullptr;
    const QList<QWidget*> keyed = alikeByKey(content, place.kind, place.key);
    return place.keyIndex >= 0 && place.keyIndex < keyed.size() ? keyed[place.keyIndex] : nullptr;
}

// The section (a box of the window's own, or a slotted one) that holds `w`.
QWidget* sectionOf(QWidget* content, QWidget* w) {
    if (content == nullptr) return nullptr;
    for (; w != nullptr; w = w->parentWidget())
        if (w->parentWidget() == content) return w;
    return nullptr;
}

bool takesFocus(const QWidget* w, const QWidget* section, bool evenDisabled = false) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && (evenDisabled || w->isEnabled()) &&
           w->isVisibleTo(section);
}

// The controls of `control`'s section that come after it in Tab order and can take the focus now,
// or, `evenDisabled`, once they are enabled again.
QList<QWidget*> controlsAfter(QWidget* section, QWidget* control, bool evenDisabled = false) {
    QList<QWidget*> found;
    if (section == nullptr) return found;
    for (QWidget* w = control->nextInFocusChain(); w != nullptr && w != control; w = w->nextInFocusChain())
        if (section->isAncestorOf(w) && takesFocus(w, section, evenDisabled)) found.push_back(w);
    return found;
}

int statusNumber(AuthorizationStatus s) {
    switch (s) {
        case AuthorizationStatus::notDetermined: return 0;
        case AuthorizationStatus::restricted: return 1;
        case AuthorizationStatus::denied: return 2;
        case AuthorizationStatus::authorized: return 3;
    }
    return 2;
}

}  // namespace

// A drop-down or slider changes under the wheel only once the person has chosen it (it has the
// focus, from Tab or a click); until then the wheel scrolls the page it stands on, which would
// otherwise stop under the pointer and change a setting instead.
class WheelToPage final : public QObject {
public:
    explicit WheelToPage(QAbstractScrollArea& page) : QObject(&page), page_(page) {}

    void guard(QWidget& control) {
        // Not taken by the wheel either.
        control.setFocusPolicy(Qt::StrongFocus);
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        const auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || control->hasFocus()) return false;
        QCoreApplication::sendEvent(page_.viewport(), event);
        event->accept();
        return true;
    }

private:
    QAbstractScrollArea& page_;
};

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, std::function<std::optional<std::string>()> computerName,
                               std::function<void(const std::string&)> openAddress, SettingsSlots placed,
                               QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      computerName_(std::move(computerName)),
      openAddress_(std::move(openAddress)),
      placed_(std::move(placed)) {
    std::erase(placed_.sections, nullptr);
    for (QWidget* section : placed_.sections) {
        section->setParent(this);
        section->hide();
    }
    setObjectName("settingsWindow");
    setWindowTitle("Orbenvaile Settings");
    setFixedSize(450, 650);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* title = label("Settings", Tint::primary, 15, true);
    title->setContentsMargins(12, 12, 12, 12);
    outer->addWidget(title);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName("settingsSections");
    outer->addWidget(scroll);
    wheelToPage_ = new WheelToPage(*scroll);

    // Closed from the keyboard as other windows of this desktop are.
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    followModels();
    permissionTimer_ = new QTimer(this);
    permissionTimer_->setInterval(2000);
    connect(permissionTimer_, &QTimer::timeout, this, [this] { model_->settings.refreshPermissions(); });
    permissionTimer_->start();
    redraw();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::followModels() {
    // Changes coming together draw once, after them.
    const auto queue = [this] {
        if (redrawQueued_) return;
        redrawQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            redrawQueued_ = false;
            redraw();
        });
    };
    auto& m = *model_;
    subscriptions_.push_back(m.session.snapshot.observe(queue));
    subscriptions_.push_back(m.call.snapshot().observe(queue));
    subscriptions_.push_back(m.call.missedCalls().observe(queue));
    subscriptions_.push_back(m.hosting.helper.observe(queue));
    subscriptions_.push_back(m.hosting.savingPassword.observe(queue));
    subscriptions_.push_back(m.hosting.curtainUnavailable.observe(queue));
    // The hosting snapshot changes with every watcher; only what the access rows show redraws.
    subscriptions_.push_back(m.hosting.snapshot().observe([this, queue] {
        if (accessRowsChanged(drawnAccess_, model_->hosting.snapshot().get())) queue();
    }));
    for (const Observable<bool>* o : std::initializer_list<const Observable<bool>*>{&m.settings.hiddenFromOthers(), &m.settings.keepAwake(), &m.settings.unattendedAccess(),
                          &m.settings.allowsBrowsers(), &m.settings.openAtLogin, &m.settings.relaunchService,
                          &m.settings.screenRecordingGranted, &m.settings.startCallsWithCamera()})
        subscriptions_.push_back(o->observe(queue));
    subscriptions_.push_back(m.settings.openAtLoginError.observe(queue));
    subscriptions_.push_back(m.settings.relaunchServiceError.observe(queue));
    subscriptions_.push_back(m.settings.keepAwakeError.observe(queue));
    subscriptions_.push_back(m.settings.microphoneStatus.observe(queue));
    subscriptions_.push_back(m.settings.cameraStatus.observe(queue));
    subscriptions_.push_back(m.settings.desktop.observe(queue));
    subscriptions_.push_back(m.settings.shareQuality().observe(queue));
    subscriptions_.push_back(m.settings.shareFps().observe(queue));
    for (const auto* o : std::initializer_list<const Observable<std::vector<AudioDevice>>*>{&m.settings.inputDevices, &m.settings.outputDevices, &m.settings.cameraDevices})
        subscriptions_.push_back(o->observe(queue));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    model_->settings.refreshPermissions();
    // A sound system that came or went since the last look changes the microphone row too.
    model_->settings.refreshDevices();
    QWidget::showEvent(event);
    if (placed_.shown) placed_.shown(*this);
}

void SettingsWindow::redraw() {
    if (invite_ != nullptr) typed_ = invite_->text();
    invite_ = nullptr;
    auto* scroll = findChild<QScrollArea*>("settingsSections");
    // Drawn again in place: the rows stay where the person scrolled them, and the control they were
    // on keeps the focus. The slotted sections are moved over whole, their focus with them.
    const int scrolled = scroll->verticalScrollBar()->value();
    // The window's own focus, also while a sheet or dialog over it has the keyboard; where it was
    // parked, the control it waits for.
    QWidget* focused = focusWidget();
    if (parkedFrom_ && parkedAt_ && focused == parkedAt_) focused = parkedFrom_;
    for (QWidget* section : placed_.sections)
        if (section->isAncestorOf(focused)) focused = nullptr;
    const std::optional<ControlPlace> focus = placeOf(content_, focused);
    // Where the focus goes should that control be gone: the next one of its section, else the
    // section itself.
    std::vector<ControlPlace> after;
    // The section, and the ones after it in their order, for a section that goes (the team's
    // when its "Sign out" is pressed).
    QStringList sectionNames;
    if (focus) {
        QWidget* section = sectionOf(content_, focused);
        for (QWidget* w : controlsAfter(section, focused, true))
            if (auto place = placeOf(content_, w)) after.push_back(*place);
        QLayout* sections = content_->layout();
        for (int i = section != nullptr ? sections->indexOf(section) : -1; i >= 0 && i < sections->count(); ++i)
            if (QWidget* w = sections->itemAt(i)->widget(); w != nullptr && !w->objectName().isEmpty())
                sectionNames.push_back(w->objectName());
    }
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    addConnection(list);
    if (showsTeamSection(model_->session.snapshot.get())) addTeam(list);
    addThisMac(list);
    addPermissions(list);
    addSharing(list);
    addMicrophone(list);
    addMissedCalls(list);
    // Reparented into the new content before the old one goes, so they outlive the redraw.
    for (QWidget* section : placed_.sections) {
        list->addWidget(section);
        section->show();
    }
    addAbout(list);
    list->addStretch();
    content->ensurePolished();  // its rows at their styled sizes, so the scroll range is theirs
    scroll->setWidget(content);  // the old content goes with it
    content_ = content;
    scroll->verticalScrollBar()->setValue(scrolled);
    for (QWidget* w : content->findChildren<QWidget*>())
        if (qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QAbstractSlider*>(w) != nullptr)
            wheelToPage_->guard(*w);
    if (focus) {
        QWidget* like = controlAt(content, *focus);
        // Drawn disabled while its change is stored: the focus waits in its section meanwhile.
        if (like != nullptr && !(like->isEnabled() && like->isVisibleTo(content))) {
            park(like);
            return;
        }
        for (auto place = after.begin(); like == nullptr && place != after.end(); ++place) {
            like = controlAt(content, *place);
            if (like != nullptr && !takesFocus(like, content)) like = nullptr;
        }
        for (const QString& name : sectionNames) {
            if (like != nullptr) break;
            like = content->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        }
        if (like != nullptr) like->setFocus(Qt::OtherFocusReason);
    }
}

bool SettingsWindow::focusNextPrevChild(bool next) {
    // Qt asks for the next control, as for a Tab, when the control with the focus is disabled or
    // hidden (a removal started behind its confirmation): the focus stays in that control's section
    // instead, and comes back to the control once it can take it again.
    QWidget* held = focusWidget();
    QWidget* section = held != nullptr ? sectionOf(content_, held) : nullptr;
    if (section == nullptr || (held->isEnabled() && held->isVisible())) return QWidget::focusNextPrevChild(next);
    park(held);
    return true;
}

void SettingsWindow::park(QWidget* held) {
    QWidget* section = sectionOf(content_, held);
    const QList<QWidget*> rest = controlsAfter(section, held);
    QWidget* to = rest.isEmpty() ? section : rest.front();
    // A control the focus was parked on gives way in turn: the first one still gets it back.
    if (held != parkedAt_) {
        if (parkedFrom_) parkedFrom_->removeEventFilter(this);
        parkedFrom_ = held;
        held->installEventFilter(this);
    }
    parkedAt_ = to;
    to->setFocus(Qt::OtherFocusReason);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parkedFrom_ && (event->type() == QEvent::EnabledChange || event->type() == QEvent::Show) &&
        parkedFrom_->isEnabled() && parkedFrom_->isVisible()) {
        QWidget* back = parkedFrom_;
        back->removeEventFilter(this);
        parkedFrom_ = nullptr;
        // Only while nothing else has moved the focus since.
        if (parkedAt_ && focusWidget() == parkedAt_) back->setFocus(Qt::OtherFocusReason);
        parkedAt_ = nullptr;
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::sendInvite() {
    if (invite_ == nullptr) return;
    const auto address = inviteAddress(invite_->text().toStdString());
    if (!address) return;
    invite_->clear();
    typed_.clear();
    model_->session.invite(*address);
}

void SettingsWindow::addConnection(QVBoxLayout* list) {
    auto* s = section(list, "Connection");
    const SessionSnapshot& session = model_->session.snapshot.get();
    const StatusText status = connectionStatus(session.connection, model_->call.snapshot().get().phase);
    auto* value = label("● " + status.text, status.tint);
    value->setObjectName("connectionStatus");
    value->setAccessibleName(q("Status: " + status.text));
    valueRow(s, "Status", value);
    auto* account = label(accountLine(session), Tint::secondary, 9);
    account->setObjectName("accountLine");
    valueRow(s, "Account", account);
    if (showsConnectionSignOut(session)) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* signOut = new QPushButton("Sign out");
        signOut->setObjectName("connectionSignOut");
        signOut->setAccessibleName("Sign out");
        connect(signOut, &QPushButton::clicked, this, [this] { model_->session.signOut(); });
        row->addWidget(signOut);
        s->addLayout(row);
    }
}

void SettingsWindow::addTeam(QVBoxLayout* list) {
    auto* s = section(list, "Team");
    const SessionSnapshot& session = model_->session.snapshot.get();
    s->addLayout(teamHeader(session));
    if (!session.members.empty()) {
        s->addWidget(label(membersLabel(session.members.size()), Tint::secondary, 8, true));
        const auto dividers = dividersAfter(session.members);
        for (std::size_t i = 0; i < session.members.size(); ++i) {
            s->addLayout(memberRow(session, session.members[i]));
            if (dividers[i]) s->addWidget(divider());
        }
    }
    if (showsInviteBlock(session)) addInviteBlock(s, session);
    auto* signOut = new QHBoxLayout;
    signOut->addStretch();
    auto* button = new QPushButton("Sign out");
    button->setAccessibleName("Sign out");
    connect(button, &QPushButton::clicked, this, [this] { model_->session.signOut(); });
    signOut->addWidget(button);
    s->addLayout(signOut);
}

QHBoxLayout* SettingsWindow::memberRow(const SessionSnapshot& session, const TeamMember& member) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new main_window::AvatarTile(member.name, 28, std::nullopt));
    auto* who = new QVBoxLayout;
    who->addWidget(label(member.name, Tint::primary, 10));
    who->addWidget(label(member.email, Tint::secondary, 8));
    row->addLayout(who);
    row->addStretch();
    const RoleControl control = roleControl(session, member);
    if (control.kind == RoleControl::Kind::menu) {
        row->addWidget(roleMenu(member, control));
    } else if (control.kind == RoleControl::Kind::adminBadge) {
        row->addWidget(new main_window::RoleBadgeView(TeamRole::admin, false));
    }
    return row;
}

QToolButton* SettingsWindow::roleMenu(const TeamMember& member, const RoleControl& control) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromStdString("role " + member.uid));
    // The badge with its chevron is the menu's label.
    button->setAutoRaise(true);
    button->setStyleSheet("QToolButton { border: none; padding: 0; } "
                          "QToolButton::menu-indicator { image: none; width: 0; }");
    auto* badge = new main_window::RoleBadgeView(member.role, true, button);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setFixedSize(badge->sizeHint());
    button->setToolTip("Change role");
    button->setAccessibleName(q(control.accessibilityLabel));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    const std::string uid = member.uid;
    menu->addAction(adminItem, [this, uid] { model_->session.setRole(TeamRole::admin, uid); });
    menu->addAction(memberItem, [this, uid] { model_->session.setRole(TeamRole::member, uid); });
    button->setMenu(menu);
    return button;
}

void SettingsWindow::addInviteBlock(QVBoxLayout* s, const SessionSnapshot& session) {
    s->addWidget(label("INVITE BY EMAIL", Tint::secondary, 8, true));
    auto* row = new QHBoxLayout;
    invite_ = new QLineEdit(typed_);
    invite_->setPlaceholderText("name@example.com");
    invite_->setAccessibleName("Email to invite");
    auto* send = new QPushButton("Invite");
    send->setAccessibleName("Invite");
    send->setEnabled(inviteEnabled(typed_.toStdString()));
    connect(invite_, &QLineEdit::textChanged, send,
            [send](const QString& text) { send->setEnabled(inviteEnabled(text.toStdString())); });
    connect(invite_, &QLineEdit::returnPressed, this, [this] { sendInvite(); });
    connect(send, &QPushButton::clicked, this, [this] { sendInvite(); });
    row->addWidget(invite_);
    row->addWidget(send);
    s->addLayout(row);
    s->addWidget(label("They get in the moment they sign in with that email.", Tint::secondary, 8));
    for (const auto& email : session.pendingInvites) s->addLayout(pendingInvite(email));
}

QHBoxLayout* SettingsWindow::pendingInvite(const std::string& email) {
    auto* pending = new QHBoxLayout;
    pending->addWidget(label("✉ " + email, Tint::primary, 10));
    pending->addWidget(label("Pending", Tint::secondary, 7, true));
    pending->addStretch();
    auto* withdraw = new QToolButton;
    withdraw->setText("✕");
    withdraw->setToolTip("Withdraw the invitation");
    withdraw->setAccessibleName(q(withdrawLabel(email)));
    connect(withdraw, &QToolButton::clicked, this, [this, email] { model_->session.withdrawInvite(email); });
    pending->addWidget(withdraw);
    return pending;
}

void SettingsWindow::addThisMac(QVBoxLayout* list) {
    auto* s = section(list, "This Mac");
    SettingsModel& settings = model_->settings;
    toggle(s, "Hide this Mac from others", settings.hiddenFromOthers().get(),
           [this](bool on) { model_->settings.setHiddenFromOthers(on); },
           {"Your teammates do not see this Mac and their calls never ring here. It stays in your own My Macs list, "
            "so you can still view and control it from your other Macs.",
            false});
    // Ticked only while the system holds it awake; its refusal is said in red instead.
    const auto& refused = settings.keepAwakeError.get();
    toggle(s, "Keep this Mac awake while Orbenvaile is running", settings.keepAwake().get() && !refused,
           [this](bool on) { model_->settings.setKeepAwake(on); },
           refused ? Caption{*refused, true}
                   : Caption{"The Mac never idle-sleeps, so your other Macs can always reach it. Closing the lid still "
                             "sleeps it. On battery this costs power.",
                             false});
    toggle(s, "Open Orbenvaile at login", settings.openAtLogin.get(),
           [this](bool on) { model_->settings.setOpenAtLogin(on); }, openAtLoginCaption(settings.openAtLoginError.get()));
    toggle(s, "Relaunch Orbenvaile if it quits unexpectedly", settings.relaunchService.get(),
           [this](bool on) { model_->settings.setRelaunchService(on); },
           relaunchCaption(settings.relaunchServiceError.get()));
    toggle(s, "Unattended access", settings.unattendedAccess().get(),
           [this](bool on) { model_->settings.setUnattendedAccess(on); },
           {unattendedExplanation(model_->hosting.helper.get()), false});
    toggle(s, "Allow browsers", settings.allowsBrowsers().get(), [this](bool on) { model_->settings.setAllowsBrowsers(on); },
           {"People using Orbenvaile in a web browser may connect to this Mac. Off: only the Orbenvaile app can.",
            false});
    const HostingSnapshot& hosting = model_->hosting.snapshot().get();
    drawnAccess_ = hosting;
    auto* access = new main_window::AccessSettingsView(
        hosting, model_->hosting.savingPassword.get(),
        [this] { return WallTime(std::chrono::milliseconds(model_->clock().wallMs())); }, nullptr,
        model_->hosting.curtainUnavailable.get());
    access->onEdit = [this](main_window::PasswordKind kind) {
        openPasswordEditor(kind == main_window::PasswordKind::curtain);
    };
    // An empty password removes the stored one, at once.
    access->onRemovePassword = [this](main_window::PasswordKind kind) {
        if (kind == main_window::PasswordKind::curtain) {
            model_->hosting.setCurtainPassword({});
        } else {
            model_->hosting.setOwnDevicesPassword({});
        }
    };
    access->onRemovePerson = [this](const AllowedPerson& person) { model_->hosting.forgetAllowedPerson(person); };
    s->addWidget(access);
    valueRow(s, "Mac name", label(macNameText(computerName_ ? computerName_() : std::nullopt)));
    s->addWidget(label("Shown next to your name when more than one of your Macs is online.", Tint::secondary, 8));
    // One line, cut in the middle; the whole id shows as its tooltip.
    auto* device = new main_window::ElidedLabel(q(deviceIDText(model_->session.snapshot.get().deviceID)), nullptr,
                                                Qt::ElideMiddle);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(7);
    device->setFont(mono);
    device->setStyleSheet(QString("color: %1;").arg(colour(Tint::secondary)));
    device->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    device->setObjectName("deviceID");
    device->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueRow(s, "Device ID", device);
}

void SettingsWindow::addPermissions(QVBoxLayout* list) {
    auto* s = section(list, "Permissions");
    SettingsModel& settings = model_->settings;
    const int microphone = statusNumber(settings.microphoneStatus.get());
    PermissionFacts facts;
    facts.microphone = microphone;
    facts.camera = statusNumber(settings.cameraStatus.get());
    facts.screenRecording = settings.screenRecordingGranted.get();
    facts.helper = model_->hosting.helper.get();
    facts.hasMicrophone = !settings.inputDevices.get().empty();
    facts.hasCamera = !settings.cameraDevices.get().empty();
    facts.desktop = settings.desktop.get();
    for (const PermissionRow& row : permissionRows(facts)) {
        auto* line = new QHBoxLayout;
        const char* mark = row.tint == Tint::green  ? "✔"
                           : row.tint == Tint::red  ? "✖"
                           : row.tint == Tint::secondary ? "–"
                                                         : "?";
        line->addWidget(label(mark, row.tint, 12));
        auto* text = new QVBoxLayout;
        text->addWidget(label(row.title));
        auto* status = label(row.status, Tint::secondary, 8);
        status->setObjectName(q("permission " + row.title));
        text->addWidget(status);
        if (row.thisSession) {
            auto* session = label(*row.thisSession, Tint::secondary, 8);
            session->setObjectName(q("permission " + row.title + " here"));
            text->addWidget(session);
        }
        line->addLayout(text, 1);
        if (row.button) {
            auto* button = new QPushButton(q(row.button->title));
            button->setAccessibleName(q(row.title + ": " + row.button->title));
            const PermissionButton action = *row.button;
            connect(button, &QPushButton::clicked, this, [this, action] {
                using A = PermissionButton::Action;
                if (action.action == A::requestMicrophone) model_->settings.requestMicrophoneAccess();
                if (action.action == A::requestCamera) model_->settings.requestCameraAccess();
                if (action.action == A::openSettings) model_->settings.openDesktopSettings();
                if (action.action == A::grantAccessibility && placed_.grantAccessibility) placed_.grantAccessibility();
            });
            line->addWidget(button);
        }
        s->addLayout(line);
    }
    if (const auto note = permissionFootnote(microphone, settings.screenRecordingGranted.get()))
        s->addWidget(label(*note, Tint::secondary, 8));
}

void SettingsWindow::addSharing(QVBoxLayout* list) {
    SettingsModel& settings = model_->settings;
    auto* sharing = section(list, "Screen sharing");
    auto* quality = new QComboBox;
    quality->setAccessibleName("Quality");
    for (const VideoQuality v : allVideoQualities) quality->addItem(q(std::string(label(v))));
    quality->setCurrentIndex(static_cast<int>(settings.shareQuality().get()));
    connect(quality, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { model_->settings.setShareQuality(allVideoQualities.at(static_cast<std::size_t>(i))); });
    valueRow(sharing, "Quality", quality);
    auto* rate = new QComboBox;
    rate->setAccessibleName("Frame rate");
    const auto rates = frameRateChoices();
    for (std::size_t i = 0; i < rates.size(); ++i) {
        rate->addItem(q(rates[i].label));
        if (rates[i].value == settings.shareFps().get()) rate->setCurrentIndex(static_cast<int>(i));
    }
    connect(rate, qOverload<int>(&QComboBox::activated), this,
            [this, rates](int i) { model_->settings.setShareFps(rates.at(static_cast<std::size_t>(i)).value); });
    valueRow(sharing, "Frame rate", rate);
    sharing->addWidget(label(bandwidthCaption(settings.shareQuality().get()), Tint::secondary, 8));

    auto* av = section(list, "Audio & Video");
    const auto picker = [&](const char* title, const char* name, const std::vector<AudioDevice>& devices,
                            const std::optional<std::string>& chosen, std::function<void(std::optional<std::string>)> set) {
        av->addWidget(label(title, Tint::secondary, 9));
        auto* box = new QComboBox;
        box->setAccessibleName(name);
        for (const auto& d : devices) {
            box->addItem(q(d.name), q(d.id));
            if (chosen && *chosen == d.id) box->setCurrentIndex(box->count() - 1);
        }
        connect(box, qOverload<int>(&QComboBox::activated), this, [box, set = std::move(set)](int i) {
            const QString id = box->itemData(i).toString();
            set(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
        });
        av->addWidget(box);
    };
    picker("Microphone (input)", "Microphone", audioChoices(settings.inputDevices.get(), true), settings.effectiveInputUID(),
           [this](auto v) { model_->settings.setEffectiveInputUID(std::move(v)); });
    picker("Speakers (output)", "Speakers", audioChoices(settings.outputDevices.get(), false), settings.effectiveOutputUID(),
           [this](auto v) { model_->settings.setEffectiveOutputUID(std::move(v)); });
    picker("Camera", "Camera", cameraChoices(settings.cameraDevices.get()), settings.effectiveCameraID(),
           [this](auto v) { model_->settings.setEffectiveCameraID(std::move(v)); });
    toggle(av, "Start calls with camera on", settings.startCallsWithCamera().get(),
           [this](bool on) { model_->settings.setStartCallsWithCamera(on); },
           {"Off: each call starts with your camera off, and the camera button in the call turns it on. The camera "
            "only runs while you are in a call with it on.",
            false});
    auto* refresh = new QPushButton("⟳ Refresh devices");
    refresh->setAccessibleName("Refresh devices");
    connect(refresh, &QPushButton::clicked, this, [this] { model_->settings.refreshDevices(); });
    av->addWidget(refresh);
}

void SettingsWindow::addMicrophone(QVBoxLayout* list) {
    auto* s = section(list, "Microphone");
    // Drawn from the model at each redraw; the gate's own changes do not redraw the window, so a
    // slider being dragged is not replaced under the pointer.
    auto* gate = new main_window::MicGateView(model_->settings.micGateEnabled().get(),
                                              model_->settings.micGateThresholdDb().get());
    gate->onEnabled = [this](bool on) { model_->settings.setMicGateEnabled(on); };
    gate->onThreshold = [this](float db) { model_->settings.setMicGateThresholdDb(db); };
    s->addWidget(gate);
}

void SettingsWindow::addMissedCalls(QVBoxLayout* list) {
    auto* missed = section(list, "Missed calls");
    const auto& calls = model_->call.missedCalls().get();
    valueRow(missed, "Unseen missed calls", label(std::to_string(unseenMissedCalls(calls))));
    if (showsClearMissedCalls(calls)) {
        auto* clear = new QPushButton("Clear all missed calls");
        views::redTextButton(*clear, QColor(colour(Tint::red)));
        connect(clear, &QPushButton::clicked, this, [this] { model_->call.clearMissedCalls(); });
        missed->addWidget(clear);
    }
}

void SettingsWindow::openPasswordEditor(bool curtain) {
    // Opening always starts from two empty fields; one editor at a time.
    if (passwordSheet_ != nullptr) passwordSheet_->close();
    using main_window::PasswordKind;
    auto* sheet = new main_window::PasswordEditorView(curtain ? PasswordKind::curtain : PasswordKind::ownDevices, this);
    sheet->setWindowFlag(Qt::Sheet, true);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(curtain ? "Curtain password" : "Own-devices password");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->onSave = [this, sheet](PasswordKind kind, std::string password) {
        if (kind == PasswordKind::curtain) {
            model_->hosting.setCurtainPassword(std::move(password));
        } else {
            model_->hosting.setOwnDevicesPassword(std::move(password));
        }
        sheet->close();
    };
    sheet->onCancel = [sheet] { sheet->close(); };
    passwordSheet_ = sheet;
    // Over this window; left to the system it opens at the screen's corner, under a panel there.
    views::centreOver(*sheet, *this);
    sheet->show();
}

void SettingsWindow::addAbout(QVBoxLayout* list) {
    auto* s = section(list, "About");
    valueRow(s, "Version", label(versionText(appShortVersion(), appBuildVersion())));
    // The update rows, made anew at each redraw; they hide themselves while updates are off.
    if (placed_.updateRows) {
        if (QWidget* rows = placed_.updateRows()) s->addWidget(rows);
    }
    auto* licences = new QPushButton("Open-source licences…");
    licences->setAccessibleName("Open-source licences…");
    connect(licences, &QPushButton::clicked, this, [this] {
        if (licencesSheet_ != nullptr) {
            licencesSheet_->raise();
            return;
        }
        const std::string text = placed_.licences ? placed_.licences() : std::string(main_window::licencesMissing);
        auto* sheet = new main_window::LicencesView(text, this);
        sheet->setWindowFlag(Qt::Sheet, true);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle("Open-source licences");
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->onDone = [sheet] { sheet->close(); };
        licencesSheet_ = sheet;
        views::centreOver(*sheet, *this);
        sheet->show();
    });
    s->addWidget(licences);
    if (showsDeleteAccount(model_->session.snapshot.get())) {
        auto* remove = new QPushButton("Delete account…");
        remove->setAccessibleName("Delete account…");
        views::redTextButton(*remove, QColor(colour(Tint::red)));
        connect(remove, &QPushButton::clicked, this, [this] {
            QMessageBox box(QMessageBox::Warning, q(deleteTitle), q(deleteMessage), QMessageBox::Cancel, this);
            box.setObjectName("deleteAccountConfirmation");
            box.setTextFormat(Qt::PlainText);
            auto* confirm = box.addButton(q("Delete Account"), QMessageBox::DestructiveRole);
            box.exec();
            if (box.clickedButton() == confirm) model_->session.deleteAccount();
        });
        s->addWidget(remove);
    }
}

}  // namespace Orbenvaile::settings
