#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

namespace Orbenvaile::main_window {

// The sign-in screen: the sign-in buttons, the notice, the failure line and "Sign out" when offered.
class LoginView final : public QWidget {
public:
    explicit LoginView(const LoginScreen& screen, QWidget* parent = nullptr);
    std::function<void(SignInProvider)> onSignIn;
    std::function<void()> onSignOut;
};

}  // namespace Orbenvaile::main_window
