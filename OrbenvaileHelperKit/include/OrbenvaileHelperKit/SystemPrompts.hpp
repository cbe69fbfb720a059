// Which on-screen windows are the system asking something of the person at this computer.
//
// On Linux these are the windows of the polkit authentication agents, the keyring's prompter and
// pinentry, told by their WM_CLASS (the instance name, matched exactly and with case):
//   polkit-gnome-authentication-agent-1, polkit-kde-authentication-agent-1,
//   polkit-mate-authentication-agent-1, lxpolkit, lxqt-policykit-agent, xfce-polkit,
//   gcr-prompter,
//   pinentry, pinentry-gtk-2, pinentry-gnome3, pinentry-qt, pinentry-qt5, pinentry-fltk.
// A shell that draws its prompts itself (GNOME Shell's polkit dialog) has no window to find.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace OrbenvaileHelperKit::SystemPrompts {

struct Window {
    std::string owner;
    double width = 0;
    double height = 0;
    bool operator==(const Window&) const = default;
};

// The owners that count.
std::span<const char* const> promptOwners();

// The owners of the windows (front to back) that are prompts at least 100 by 50: each once, in
// plain text order.
std::vector<std::string> waiting(const std::vector<Window>& windows);

}  // namespace OrbenvaileHelperKit::SystemPrompts
