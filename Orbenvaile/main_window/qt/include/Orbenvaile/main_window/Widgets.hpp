// The popover's screens as widgets. Each shows the view model it is given and calls its actions;
// none reads a part model. Object names name the parts tests and assistive technologies look for.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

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
    std::function<void()> onClose;
    std::function<void()> onClearAll;
    std::function<void(const std::string& id)> onShown;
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
    };
    explicit MainPanelView(const Content& content, QWidget* parent = nullptr);
    std::function<void(std::string)> onSearch;
};

}  // namespace Orbenvaile::main_window
