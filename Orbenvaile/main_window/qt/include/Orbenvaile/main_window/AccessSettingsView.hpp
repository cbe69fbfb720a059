#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

class QLabel;

namespace Orbenvaile::main_window {

// This computer's two passwords with their notes, the note on how it can be reached and the
// people marked "Always allow". The password editor is the caller's: `onEdit` asks for it.
class AccessSettingsView final : public QWidget {
public:
    // `now` is read again every 30 seconds so the times since each person's last visit stay current.
    // `curtainUnavailable`: why the curtain can never rise in this session, said first beside its
    // password.
    AccessSettingsView(const HostingSnapshot& hosting, bool savingPassword, std::function<WallTime()> now,
                       QWidget* parent = nullptr, std::optional<std::string> curtainUnavailable = std::nullopt);
    std::function<void(PasswordKind)> onEdit;
    std::function<void(PasswordKind)> onRemovePassword;
    std::function<void(const AllowedPerson&)> onRemovePerson;
    // Draws each "last used" time again against the current time.
    void refreshTimes();

private:
    QWidget* passwordBlock(PasswordKind kind, const HostingSnapshot& hosting, bool savingPassword,
                           const std::optional<std::string>& unavailable);
    QWidget* alwaysAllowed(const std::vector<AllowedPerson>& people);
    QWidget* allowedRow(const AllowedPerson& person, QWidget* parent);
    std::function<WallTime()> now_;
    std::vector<std::pair<WallTime, QLabel*>> times_;
};

}  // namespace Orbenvaile::main_window
