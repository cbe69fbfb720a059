// The popover's content over the application model: the screen the session state calls for, drawn
// again when the part models change, with every control carried to its part-model operation, the
// failure alert and the missed-calls sheet.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/CompanyView.hpp"
#include "Orbenvaile/main_window/MainPanelView.hpp"
#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/PressSource.hpp"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace Orbenvaile::main_window {

class PopoverScreens final : public QWidget {
public:
    // `presses` tells the consent buttons ("Give control", "Join") a press made here from an
    // injected one; none: every press counts.
    explicit PopoverScreens(std::shared_ptr<AppModel> model, QWidget* parent = nullptr, PressSource* presses = nullptr);
    ~PopoverScreens() override;

    PopoverScreen screen() const { return kind_; }
    // The screen shown: a LoginView, CompanyView or MainPanelView.
    QWidget* current() const { return current_; }
    // Applies the model's changes now; otherwise they land on the next turn of the event loop,
    // so a control is never deleted while its own click is being handled.
    void refreshNow();
    // The "Call Failed" (main window) or "Error" (team welcome) alert while one shows.
    QWidget* alert() const { return alert_; }
    QWidget* missedCallsSheet() const { return sheet_; }
    const std::string& searchText() const { return searchText_; }
    // Why the last consent press did not count, or a key reached no control, while that shows.
    QLabel* pressNotice() const { return pressNotice_; }

    // The "Settings" button, the avatar, "Invite Colleagues…".
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;
    // The computer's name, standing in for the own name without an account.
    std::function<std::optional<std::string>()> computerName;
    // The settings open the first time the main window shows in this process (a launch option).
    bool openSettingsOnFirstMain = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void schedule();
    void rebuild();
    QWidget* buildLogin();
    // The team welcome screen, keeping what was typed on the one shown when `same`.
    QWidget* buildCompanyKeeping(bool same);
    QWidget* buildCompany(const CompanyScreen* kept);
    QWidget* buildMain();
    MainPanelView::Content mainContent() const;
    void personAction(const Person& person, RowControl::Action action);
    void callAction(StripControl::Action action);
    void showSharingOptions();
    void syncAlert();
    void dismissAlert();
    void syncSheet();
    void markShownMissedCalls();
    void tick();
    void maybeOpenSettings();
    std::optional<std::string> ownComputerName() const;
    // Whether the press being handled may consent; when not, the popover says why.
    bool consentPress();
    void showPressNotice(const char* why);
    // The control of `next` that stands for the one that has the window's focus on the screen shown
    // now; none where the focus is elsewhere.
    QWidget* sameControl(QWidget* next) const;
    // Where no control of the screen shown has the focus, gives it to the first one, noted as
    // `whose` (the mark of the control that had it); the control, or none.
    QWidget* focusFirstControl(const QVariant& whose);
    void fitScreen();

    std::shared_ptr<AppModel> model_;
    PressSource* presses_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* current_ = nullptr;
    PopoverScreen kind_ = PopoverScreen::login;
    std::optional<Team> companyTeam_;  // the team the welcome screen last saw
    std::string searchText_;
    bool posted_ = false;
    bool showMissed_ = false;
    std::vector<MissedCall> sheetCalls_;
    QWidget* alert_ = nullptr;
    QWidget* sheet_ = nullptr;
    QLabel* pressNotice_ = nullptr;
    QWidget* pressNoticeRow_ = nullptr;
    QPointer<QWidget> guestPopover_;
    QTimer* ticker_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace Orbenvaile::main_window
