// The application's widgets. Each shows what it is given and calls its actions; none reads a
// model. Object names (for tests and the accessibility tree) name the parts that change.
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/CameraBubbles.hpp"
#include "Orbenvaile/model/Values.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Orbenvaile::views {

// Our tray icon: two screens, the front one tinted when `tint` is valid.
QIcon appIcon(const QColor& tint = {});
QColor avatarQColor(AvatarColor color);

// The heading, subtitle and grant-or-answer choice of an incoming request.
std::string incomingSubtitle(const IncomingCall& request);
bool incomingUsesGrantLayout(const IncomingCall& request, bool canRespond);

// The content of the incoming-request window. `mayPress(grant)` is asked before every press
// (grant: a consent button, "Allow viewing", "Allow control" or "Accept"); a press it refuses
// does nothing.
class IncomingView final : public QWidget {
public:
    IncomingView(const IncomingCall& request, const std::string& title, QWidget* parent = nullptr);

    std::function<bool(bool grant)> mayPress;
    std::function<void()> onAccept;
    std::function<void()> onReject;
    std::function<void(ConsentAnswer, bool remember)> onRespond;

private:
    void press(bool grant, const std::function<void()>& action);
    QCheckBox* alwaysAllow_ = nullptr;
};

// A round camera bubble: the person's initial on their colour until pictures arrive.
class CameraBubbleView final : public QWidget {
public:
    explicit CameraBubbleView(const CallCamera& camera, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CallCamera camera_;
};

// A remote screen or the local preview: the renderer's view once it exists, a line until then.
class ScreenView final : public QWidget {
public:
    explicit ScreenView(const std::string& line, QWidget* parent = nullptr);
};

}  // namespace Orbenvaile::views
