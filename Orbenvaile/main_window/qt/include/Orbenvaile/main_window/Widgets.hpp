// The popover's screens as widgets. Each shows the view model it is given and calls its actions;
// none reads a part model. Object names name the parts tests and assistive technologies look for.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"
#include "Orbenvaile/model/AppModel.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Orbenvaile::main_window {

QColor qColour(Colour colour);

// A person's square tile: their initial on their colour, with an optional status badge.
class AvatarTile final : public QWidget {
public:
    // Dimmed: grey and half transparent, as for someone offline.
    AvatarTile(std::string name, int size, std::optional<Colour> status, QWidget* parent = nullptr,
               bool dimmed = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    int size_;
    std::optional<Colour> status_;
    bool dimmed_;
};

// A level from 0 to 1 as a bar.
class LevelBar final : public QWidget {
public:
    LevelBar(float level, Colour tint, QWidget* parent = nullptr);
    void setLevel(float level);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    Colour tint_;
};

class LoginView final : public QWidget {
public:
    explicit LoginView(const LoginScreen& screen, QWidget* parent = nullptr);
    std::function<void(SignInProvider)> onSignIn;
    std::function<void()> onSignOut;
};

// The team welcome screen; it keeps the screen's local state.
class CompanyView final : public QWidget {
public:
    explicit CompanyView(const SessionSnapshot& session, QWidget* parent = nullptr);
    std::function<void(std::string)> onCreate;
    std::function<void(std::string teamID)> onJoin;
    std::function<void(std::string teamID)> onDecline;
    std::function<void()> onSignOut;
    CompanyScreen& screen() { return screen_; }
    void refresh();

private:
    CompanyScreen screen_;
    QLineEdit* name_ = nullptr;
    QPushButton* create_ = nullptr;
};

class PersonRowView final : public QWidget {
public:
    PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent = nullptr);
    std::function<void(RowControl::Action)> onAction;
};

class CallStripView final : public QWidget {
public:
    CallStripView(const CallStrip& strip, float level, QWidget* parent = nullptr);
    std::function<void(StripControl::Action)> onAction;
};

// The "Open-source licences" sheet: the list, selectable, and "Done" (also Return).
class LicencesView final : public QWidget {
public:
    explicit LicencesView(const std::string& text, QWidget* parent = nullptr);
    std::function<void()> onDone;
};

// The missed-calls sheet.
class MissedCallsView final : public QWidget {
public:
    explicit MissedCallsView(const std::vector<MissedCall>& calls, WallTime now, QWidget* parent = nullptr);
    // Says each row's "… ago" again for `now`, so an open sheet keeps its times true.
    void setNow(WallTime now);
    std::function<void()> onClose;
    std::function<void()> onClearAll;
    std::function<void(const std::string& id)> onShown;

private:
    std::vector<std::pair<QLabel*, WallTime>> times_;
};

// The password editor: two fields, the mismatch note, "Save" while they may be stored.
class PasswordEditorView final : public QWidget {
public:
    explicit PasswordEditorView(PasswordKind kind, QWidget* parent = nullptr);
    std::function<void(PasswordKind, std::string)> onSave;
    std::function<void()> onCancel;

private:
    void refresh();
    PasswordKind kind_;
    PasswordEditor editor_;
    QLabel* mismatch_ = nullptr;
    QPushButton* save_ = nullptr;
};

// This computer's two passwords with their notes, the note on how it can be reached and the
// people marked "Always allow". The password editor is the caller's: `onEdit` asks for it.
class AccessSettingsView final : public QWidget {
public:
    // `now` is read again every 30 seconds so the times since each person's last visit stay current.
    AccessSettingsView(const HostingSnapshot& hosting, bool savingPassword, std::function<WallTime()> now,
                       QWidget* parent = nullptr);
    std::function<void(PasswordKind)> onEdit;
    std::function<void(PasswordKind)> onRemovePassword;
    std::function<void(const AllowedPerson&)> onRemovePerson;
    // Draws each "last used" time again against the current time.
    void refreshTimes();

private:
    std::function<WallTime()> now_;
    std::vector<std::pair<WallTime, QLabel*>> times_;
};

// The microphone gate: the switch, the note and the threshold slider with its value.
class MicGateView final : public QWidget {
public:
    MicGateView(bool enabled, float thresholdDb, QWidget* parent = nullptr);
    std::function<void(bool)> onEnabled;
    std::function<void(float)> onThreshold;
};

// One card per watcher of this Mac.
class WatchersView final : public QWidget {
public:
    WatchersView(const std::vector<Watcher>& watchers, bool helperReady, QWidget* parent = nullptr);
    std::function<void(const Watcher&, bool mayControl)> onSetMayControl;
    std::function<void(const Watcher&)> onStop;
};

// A team role as a small capsule; with a chevron it labels a menu that changes the role.
class RoleBadgeView final : public QWidget {
public:
    RoleBadgeView(TeamRole role, bool chevron, QWidget* parent = nullptr);
};

// The card of one of this account's Macs being viewed, or of this Mac's own screen while others
// watch it: the name, the state, a button bringing the window forward and one that stops.
class ViewingOwnMacRowView final : public QWidget {
public:
    explicit ViewingOwnMacRowView(const ViewingCard& card, QWidget* parent = nullptr);
    std::function<void()> onReopen;
    std::function<void()> onStop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The red capsule naming who controls this Mac, with the stop button showing the shortcut. It keeps
// its natural size: a long name widens it.
class ControlIndicatorView final : public QWidget {
public:
    ControlIndicatorView(const std::string& name, const std::string& shortcut, QWidget* parent = nullptr);
    std::function<void()> onStop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The guest invitation popover: the code, or dashes while there is none, and "New code". Opening it
// without a code asks for one; closing it tells `onClosed`, which forgets the code.
class GuestInviteView final : public QWidget {
public:
    explicit GuestInviteView(std::optional<std::string> code, QWidget* parent = nullptr);
    void setCode(std::optional<std::string> code);
    // Opens as a popup below `anchor`, centred on it.
    void popUpBelow(QWidget* anchor);
    std::function<void()> onNewCode;
    std::function<void()> onClosed;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>&, QWidget*);
    std::optional<std::string> code_;
    QLabel* codeLabel_ = nullptr;
    Subscription following_;
};

// The popover over the application model: it shows the hosting model's code as it changes, asks
// for a new one through the model's job, and forgets the code when it closes. It deletes itself
// when closed.
GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>& model, QWidget* parent = nullptr);

// The main window's list: status, search and the people list with its sections.
class MainPanelView final : public QWidget {
public:
    struct Content {
        std::string teamName;
        std::string ownName;
        Status status;
        std::string searchText;
        std::optional<std::string> callTitle;  // "Ongoing Call" or "Group Call"
        std::optional<CallStrip> call;
        float level = 0;
        PeopleList people;
        std::vector<PersonRowModel> teamRows;  // one per people.team entry
        std::vector<PersonRowModel> ownRows;   // one per people.ownMacs entry
        struct Viewing {
            std::string id;
            std::string name;
            bool connected = false;
        };
        std::vector<Viewing> viewing;  // this account's Macs being viewed
        std::vector<Watcher> watchers;  // of this Mac's screen
        bool helperReady = false;
        SidebarBadge missedBadge;  // on the "Missed calls" button
        std::string version;       // under the avatar; none when empty
        std::string versionHelp;
    };
    explicit MainPanelView(const Content& content, QWidget* parent = nullptr);
    QWidget* inviteGuestButton() const { return inviteGuest_; }
    std::function<void(std::string)> onSearch;
    std::function<void()> onInviteGuest;
    std::function<void(const std::string& id)> onReopenViewing;
    std::function<void(const std::string& id)> onStopViewing;
    std::function<void()> onShowSharePreview;
    std::function<void()> onStopSharing;
    std::function<void(const Watcher&, bool mayControl)> onSetMayControl;
    std::function<void(const Watcher&)> onStopWatcher;
    std::function<void(const Person&, RowControl::Action)> onPersonAction;
    std::function<void(StripControl::Action)> onCallAction;
    std::function<void()> onShowMissedCalls;
    // The "Settings" button, the avatar and "Invite Colleagues…".
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;

private:
    QWidget* inviteGuest_ = nullptr;
};

}  // namespace Orbenvaile::main_window
