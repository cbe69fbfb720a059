// The ongoing call's card as a plain view model: title, pictured person, status line and controls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile::main_window {

struct StripControl {
    enum class Action { preview, mute, camera, share, options, endCall };
    Action action;
    std::string symbol;
    Colour tint;
    std::string help;
    bool filled = false;
    bool enabled = true;
    bool operator==(const StripControl&) const = default;
};

struct CallStrip {
    std::string title;
    std::string picturedName;  // "?" without anyone to picture
    std::optional<std::string> picturedPhoto;
    std::string ownName;
    std::string status;
    Colour dot;
    bool showsLevel = false;
    std::vector<StripControl> controls;
    bool operator==(const CallStrip&) const = default;
};

// `now` is the time the status line is drawn for; `computerName` stands in for the own name
// without an account.
CallStrip callStrip(const CallSnapshot& call, const std::vector<Person>& people, const SessionSnapshot& session,
                    const std::optional<std::string>& computerName, WallTime now);

// The sharing options menu: sections of items, the current one checked.
struct MenuItem {
    std::string label;
    bool checked = false;
    bool operator==(const MenuItem&) const = default;
};
struct MenuSection {
    std::string title;
    std::vector<MenuItem> items;
    bool operator==(const MenuSection&) const = default;
};
inline constexpr double shareRates[] = {0.25, 0.5, 1, 2, 3, 5, 8, 12};
std::vector<MenuSection> sharingOptions(VideoQuality quality, double fps, std::uint32_t displayID,
                                        const std::vector<DisplayChoice>& displays);

// "mm:ss" of the whole seconds since `since`, 0 when negative; minutes are not wrapped into hours.
std::string elapsed(WallTime since, WallTime now);

}  // namespace Orbenvaile::main_window
