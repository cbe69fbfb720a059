// The updater's views over the wrapper: thin, each follows the wrapper's observables.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/updater/AppUpdater.hpp"
#include "Orbenvaile/updater/Updater.hpp"

class QAction;
class QMenu;

namespace Orbenvaile::updater::qt {

inline constexpr const char* checkForUpdatesTitle = "Check for Updates…";

// Inserts "Check for Updates…" into `menu` before `before` (at the end when null): shown only
// while updates are available, enabled only while a check can start. `updater` outlives the menu.
QAction* addUpdateMenuItem(QMenu& menu, AppUpdater& updater, QAction* before = nullptr);

// The web domain the caption names: the host of the feed's address.
std::string feedDomain(const std::string& feedAddress);

// "Never", or the time of the last check, abbreviated date and short time.
QString lastCheckText(const std::optional<std::int64_t>& wallMs);

// The settings window's update rows; hidden while updates are off.
class UpdateRows final : public QWidget {
public:
    explicit UpdateRows(AppUpdater& updater, QWidget* parent = nullptr);

private:
    void draw();

    AppUpdater& updater_;
    std::vector<Subscription> subscriptions_;
};

// The machinery's own windows as message boxes. `openAddress` hands a release page to the desktop.
class QtUpdatePrompts final : public UpdatePrompts {
public:
    QtUpdatePrompts(std::string currentDisplayVersion, std::function<void(const std::string&)> openAddress);

    void offer(const UpdateItem& item, std::function<void(bool install)> answer) override;
    void elsewhere(const UpdateItem& item) override;
    void finished(const UpdateError& error) override;

private:
    std::string current_;
    std::function<void(const std::string&)> openAddress_;
};

}  // namespace Orbenvaile::updater::qt
