// The settings window: 450 by 650, a title, then the sections in their order. It follows the part
// models (every change draws the sections again, where the person had scrolled them, the focus on
// the same control, or in its section while that is gone or disabled, or on the section after a
// section that went), refreshes the permissions when shown and every 2 seconds while open, and
// keeps the invitation address being typed across redraws. Ctrl+W closes it. A drop-down or slider
// takes the wheel only once it has the focus; until then the wheel scrolls the sections.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"

class QHBoxLayout;
class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace Orbenvaile::settings {

struct RoleControl;
class WheelToPage;

// What the window shows but does not make itself, so it can be drawn without telemetry or the
// control service.
struct SettingsSlots {
    // Sections with their own headers, placed in this order between "Missed calls" and "About":
    // usage data, crash reports, error logs, feedback. The window owns them from then on and keeps
    // each across redraws, since they hold their own state.
    std::vector<QWidget*> sections;
    // "Grant Access…" on the Accessibility row.
    std::function<void()> grantAccessibility;
    // The licence list the "Open-source licences…" sheet shows.
    std::function<std::string()> licences;
    // Makes the update rows shown under "Version"; none: no rows.
    std::function<QWidget*()> updateRows;
    // Runs each time the window comes on screen, so a sheet asked for while it was closed (the
    // feedback composer) can come up over it.
    std::function<void(QWidget& window)> shown;
};

class SettingsWindow final : public QWidget {
public:
    // `computerName` reads the computer's name each time "This Mac" is drawn; `openAddress` hands
    // an address (a settings pane's) to the desktop.
    SettingsWindow(std::shared_ptr<AppModel> model, std::function<std::optional<std::string>()> computerName,
                   std::function<void(const std::string&)> openAddress = {}, SettingsSlots placed = {},
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Draws the sections again from the models.
    void redraw();
    // The invitation field's action (the button, or Return).
    void sendInvite();
    QLineEdit* inviteField() const { return invite_; }
    // The licences sheet while it is open.
    QWidget* licencesSheet() const { return licencesSheet_.data(); }
    // The password editor sheet while it is open.
    QWidget* passwordEditor() const { return passwordSheet_.data(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every model the sections show queues one redraw when it changes.
    void followModels();
    void addConnection(QVBoxLayout* list);
    void addTeam(QVBoxLayout* list);
    QHBoxLayout* memberRow(const SessionSnapshot& session, const TeamMember& member);
    // The role badge that opens the menu of roles.
    QToolButton* roleMenu(const TeamMember& member, const RoleControl& control);
    void addInviteBlock(QVBoxLayout* team, const SessionSnapshot& session);
    QHBoxLayout* pendingInvite(const std::string& email);
    void addThisMac(QVBoxLayout* list);
    void addPermissions(QVBoxLayout* list);
    void addSharing(QVBoxLayout* list);
    void addMicrophone(QVBoxLayout* list);
    void addMissedCalls(QVBoxLayout* list);
    void addAbout(QVBoxLayout* list);
    void openPasswordEditor(bool curtain);
    // Puts the focus of `held`, which cannot take it now, on the next control of its section or the
    // section itself, until `held` can take it again.
    void park(QWidget* held);

    std::shared_ptr<AppModel> model_;
    std::function<std::optional<std::string>()> computerName_;
    std::function<void(const std::string&)> openAddress_;
    SettingsSlots placed_;
    QWidget* content_ = nullptr;
    QLineEdit* invite_ = nullptr;
    QPointer<QWidget> licencesSheet_;
    QPointer<QWidget> passwordSheet_;
    QString typed_;
    QTimer* permissionTimer_ = nullptr;
    WheelToPage* wheelToPage_ = nullptr;
    std::vector<Subscription> subscriptions_;
    bool redrawQueued_ = false;
    HostingSnapshot drawnAccess_;  // what the access rows were drawn from
    // The control that lost the focus when it was disabled, and where the focus went meanwhile.
    QPointer<QWidget> parkedFrom_;
    QPointer<QWidget> parkedAt_;
};

}  // namespace Orbenvaile::settings
