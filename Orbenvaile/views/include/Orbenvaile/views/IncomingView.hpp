// The content of the incoming-request window: who asks and what, and the buttons that answer.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/model/Values.hpp"

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace Orbenvaile::views {

// The heading, subtitle and grant-or-answer choice of an incoming request.
std::string incomingSubtitle(const IncomingCall& request);
bool incomingUsesGrantLayout(const IncomingCall& request, bool canRespond);

// `mayPress(grant)` is asked before every press (grant: a consent button, "Allow viewing",
// "Allow control" or "Accept"); a press it refuses does nothing.
class IncomingView final : public QWidget {
public:
    IncomingView(const IncomingCall& request, const std::string& title, QWidget* parent = nullptr);

    std::function<bool(bool grant)> mayPress;
    std::function<void()> onAccept;
    std::function<void()> onReject;
    std::function<void(ConsentAnswer, bool remember)> onRespond;

private:
    // The caller's name, what they ask, and the notes about them.
    QVBoxLayout* callerLines(const IncomingCall& request);
    // Decline, allow viewing, maybe allow control, maybe "Always allow", for a consent.
    QVBoxLayout* grantChoice(const IncomingCall& request);
    // The round Decline and Accept of a call.
    QHBoxLayout* answerChoice();
    QPushButton* addButton(QBoxLayout* row, const char* text, const char* objectName);
    // A press of `button` answers `answer`, remembering what `remember` says then.
    void respondOnPress(QPushButton* button, ConsentAnswer answer, std::function<bool()> remember);
    void press(bool grant, const std::function<void()>& action);
    QCheckBox* alwaysAllow_ = nullptr;
};

}  // namespace Orbenvaile::views
