#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

class QLineEdit;
class QPushButton;

namespace Orbenvaile::main_window {

// Set on an invitation's buttons: the team it invites to, telling them from another card's.
inline constexpr const char* teamIDProperty = "teamID";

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
    QWidget* invitationCard(const InvitationCard& card);
    QWidget* createCard();
    QWidget* noTeamCard(const SessionSnapshot& session);
    CompanyScreen screen_;
    QLineEdit* name_ = nullptr;
    QPushButton* create_ = nullptr;
};

}  // namespace Orbenvaile::main_window
