// A screen-share window's content: it reads its session from the viewing model each time it is
// drawn (on every change of the sessions and every second, so a pause ends on time) and sends
// every action to the viewing model. The remote picture is the canvas `makeCanvas` gives.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"

class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace Orbenvaile::screen_share {

class ScreenShareView final : public QWidget {
public:
    ScreenShareView(std::shared_ptr<AppModel> model, std::string sessionID, std::function<QWidget*()> makeCanvas = {},
                    QWidget* parent = nullptr);
    ~ScreenShareView() override;

    void redraw();
    // The password sheet's actions.
    void submitPassword();
    void cancelPassword();
    QDialog* passwordSheet() const { return sheet_; }
    QLineEdit* passwordField() const { return password_; }
    QToolButton* modeButton() const { return mode_; }
    QMenu* modeMenu() const { return modeMenu_; }

private:
    // The window's parts, top to bottom, then what keeps them drawn.
    QWidget* makeStrip();
    QToolButton* makeModeButton();
    void addBanners(QGridLayout* grid);
    QWidget* makeWaitingScreen();
    void makePasswordSheet();
    void followSession();

    std::shared_ptr<AppModel> model_;
    std::string id_;
    QLabel* name_ = nullptr;
    QToolButton* curtain_ = nullptr;
    QToolButton* drawing_ = nullptr;
    QToolButton* mode_ = nullptr;
    QMenu* modeMenu_ = nullptr;
    QLabel* controlBanner_ = nullptr;
    QLabel* statusBanner_ = nullptr;
    QWidget* waiting_ = nullptr;
    QLabel* waitingTitle_ = nullptr;
    QLabel* waitingMode_ = nullptr;
    QLabel* controlBadge_ = nullptr;
    QDialog* sheet_ = nullptr;
    QLabel* sheetTitle_ = nullptr;
    QLabel* sheetText_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* connect_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace Orbenvaile::screen_share
