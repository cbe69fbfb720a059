#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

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
