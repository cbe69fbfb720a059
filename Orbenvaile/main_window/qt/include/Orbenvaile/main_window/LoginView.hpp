#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

namespace Orbenvaile::main_window {

class LoginView final : public QWidget {
public:
    explicit LoginView(const LoginScreen& screen, QWidget* parent = nullptr);
    std::function<void(SignInProvider)> onSignIn;
    std::function<void()> onSignOut;
};

}  // namespace Orbenvaile::main_window
