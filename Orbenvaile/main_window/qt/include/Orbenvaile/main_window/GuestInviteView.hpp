#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/model/AppModel.hpp"

class QLabel;

namespace Orbenvaile::main_window {

// The guest invitation popover: the code, or dashes while there is none, and "New code". Opening it
// without a code asks for one; closing it tells `onClosed`, which forgets the code.
class GuestInviteView final : public QWidget {
public:
    explicit GuestInviteView(std::optional<std::string> code, QWidget* parent = nullptr);
    void setCode(std::optional<std::string> code);
    // Opens as a popup below `anchor` (above it near the bottom), centred on it, inside its screen.
    void popUpBelow(QWidget* anchor);
    std::function<void()> onNewCode;
    std::function<void()> onClosed;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>&, QWidget*);
    std::optional<std::string> code_;
    QLabel* codeLabel_ = nullptr;
    Subscription following_;
};

// The popover over the application model: it shows the hosting model's code as it changes, asks
// for a new one through the model's job, and forgets the code when it closes. It deletes itself
// when closed.
GuestInviteView* guestInvitePopover(const std::shared_ptr<AppModel>& model, QWidget* parent = nullptr);

}  // namespace Orbenvaile::main_window
