#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace Orbenvaile::main_window {

// Set on an invitation's buttons: the team it invites to, telling them from another card's.
inline constexpr const char* teamIDProperty = "teamID";

// The team welcome screen; it keeps the screen's local state. Its cards (the invitations, then the
// creation) are a list that scrolls between the welcome and "Sign out", however many there are.
class CompanyView final : public QWidget {
public:
    explicit CompanyView(const SessionSnapshot& session, QWidget* parent = nullptr);
    std::function<void(std::string)> onCreate;
    std::function<void(std::string teamID)> onJoin;
    std::function<void(std::string teamID)> onDecline;
    std::function<void()> onSignOut;
    CompanyScreen& screen() { return screen_; }
    void refresh();

    QScrollArea* cards() const { return cards_; }
    // How far down the cards are scrolled.
    int scrolled() const;
    // Whether `control` lies wholly within the part of the list shown.
    bool shows(const QWidget* control) const;
    // Scrolls the least that shows the card holding `control` whole, and `control` itself.
    void bringIntoView(QWidget* control);

    // Where the list stands: how far it is scrolled and whether the control with the focus is in
    // view; for a screen not shown yet, where it is to stand once shown.
    struct Place {
        int scrolled = 0;
        bool focusShown = false;
    };
    Place place(const QWidget* focus) const;
    // As the screen this one is drawn in place of stood: scrolled as far, and `focus` (its control
    // standing for the one with the focus there) in view again where that one was. Once laid out,
    // where it is not shown yet.
    void keepPlace(const Place& place, QWidget* focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* invitationCard(QWidget* list, const InvitationCard& card);
    QWidget* createCard(QWidget* list);
    QWidget* noTeamCard(QWidget* list, const SessionSnapshot& session);
    void applyPlace();
    CompanyScreen screen_;
    QLineEdit* name_ = nullptr;
    QPushButton* create_ = nullptr;
    QScrollArea* cards_ = nullptr;
    std::optional<Place> kept_;
    QPointer<QWidget> keptFocus_;
};

}  // namespace Orbenvaile::main_window
