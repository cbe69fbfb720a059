#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Orbenvaile::main_window {

class AvatarTile;
class KeyedRows;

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
    ~MainPanelView() override;
    // Shows `content` in place. The sidebar and header change only what changed; the list keeps the
    // row of every entry still listed (moved when the order changed) and draws again only the rows
    // whose entry changed, so the focus, the search text and the scroll position stay.
    void setContent(const Content& content);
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
    QWidget* buildSidebar(const Content& c);
    QToolButton* sidebarButton(const char* symbol, const char* help, std::function<void()> MainPanelView::*slot);
    void addVersion(const Content& c);
    void showSidebar(const Content& c);
    void showMissedBadge(const SidebarBadge& badge);
    QLayout* buildHeader();
    void showHeader(const Content& c);
    QWidget* buildList();

    QVBoxLayout* sidebar_ = nullptr;
    QToolButton* missed_ = nullptr;
    QLabel* missedBadge_ = nullptr;
    QPushButton* avatarButton_ = nullptr;
    AvatarTile* avatar_ = nullptr;
    QLabel* status_ = nullptr;
    QHBoxLayout* header_ = nullptr;
    QLabel* team_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QWidget* inviteGuest_ = nullptr;
    std::unique_ptr<KeyedRows> rows_;
};

}  // namespace Orbenvaile::main_window
