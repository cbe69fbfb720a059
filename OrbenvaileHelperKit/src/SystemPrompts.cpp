#include "OrbenvaileHelperKit/SystemPrompts.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace OrbenvaileHelperKit::SystemPrompts {
namespace {

constexpr const char* owners[] = {
    "polkit-gnome-authentication-agent-1",
    "polkit-kde-authentication-agent-1",
    "polkit-mate-authentication-agent-1",
    "lxpolkit",
    "lxqt-policykit-agent",
    "xfce-polkit",
    "gcr-prompter",
    "pinentry",
    "pinentry-gtk-2",
    "pinentry-gnome3",
    "pinentry-qt",
    "pinentry-qt5",
    "pinentry-fltk",
};

}  // namespace

std::span<const char* const> promptOwners() { return owners; }

std::vector<std::string> waiting(const std::vector<Window>& windows) {
    // Built once; a static local is safe when two threads race to it.
    static const std::set<std::string_view> counted(std::begin(owners), std::end(owners));
    std::set<std::string> found;
    for (const auto& w : windows) {
        // NaN sizes fail both comparisons.
        if (w.width >= 100 && w.height >= 50 && counted.contains(w.owner)) found.insert(w.owner);
    }
    return {found.begin(), found.end()};
}

}  // namespace OrbenvaileHelperKit::SystemPrompts
