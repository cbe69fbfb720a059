#include "Orbenvaile/main_window/CallStripModel.hpp"

#include <cstdio>

#include "Orbenvaile/model/AppModel.hpp"

namespace Orbenvaile::main_window {

namespace {

const Person* find(const std::vector<Person>& people, const std::string& id) {
    for (const auto& p : people) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

std::string elapsed(WallTime since, WallTime now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    const long long s = seconds < 0 ? 0 : seconds;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
    return text;
}

std::vector<MenuSection> sharingOptions(VideoQuality quality, double fps, std::uint32_t displayID,
                                        const std::vector<DisplayChoice>& displays) {
    std::vector<MenuSection> menu;
    MenuSection qualities{"Quality", {}};
    for (const auto q : allVideoQualities) qualities.items.push_back({std::string(label(q)), q == quality});
    menu.push_back(qualities);
    MenuSection rates{"Frame rate", {}};
    for (const double rate : shareRates) rates.items.push_back({fpsLabel(rate), rate == fps});
    menu.push_back(rates);
    if (displays.size() >= 2) {
        MenuSection screens{"This Mac", {}};
        for (const auto& d : displays) {
            screens.items.push_back({d.name, displayID == 0 ? d.isMain : d.id == displayID});
        }
        menu.push_back(screens);
    }
    return menu;
}

CallStrip callStrip(const CallSnapshot& call, const std::vector<Person>& people, const SessionSnapshot& session,
                    const std::optional<std::string>& computerName, WallTime now) {
    CallStrip strip;
    std::vector<const Person*> participants;
    for (const auto& id : call.participants) {
        if (const auto* p = find(people, id)) participants.push_back(p);
    }
    std::vector<std::string> invitedNames;
    for (const auto& id : call.invited) {
        const auto* p = find(people, id);
        invitedNames.push_back(p ? p->name : "…");
    }
    const Person* pictured = !participants.empty() ? participants.front()
                             : !call.invited.empty() ? find(people, call.invited.front())
                                                     : nullptr;
    std::vector<std::string> titleItems = {"You"};
    if (!participants.empty()) {
        for (const auto* p : participants) titleItems.push_back(p->name);
    } else if (pictured) {
        titleItems.push_back(pictured->name);
    }
    strip.title = join(titleItems, ", ");
    strip.picturedName = pictured ? pictured->name : "?";
    if (pictured) strip.picturedPhoto = pictured->photoURL;
    strip.ownName = session.account ? session.account->name : computerName.value_or("This Mac");

    std::optional<std::string> sharer;
    if (call.sharerID && !call.isSharingScreen) {
        const auto* p = find(people, *call.sharerID);
        sharer = p ? p->name : "Someone";
    }
    const bool connected = call.phase == CallPhase::connected;
    switch (call.phase) {
        case CallPhase::idle: strip.status = "Ended"; break;
        case CallPhase::calling:
            strip.status = invitedNames.empty() ? "Calling..." : "Ringing " + join(invitedNames, ", ") + "...";
            break;
        case CallPhase::connecting: strip.status = "Connecting..."; break;
        case CallPhase::connected: {
            std::vector<std::string> parts;
            if (call.connectedAt) parts.push_back(elapsed(*call.connectedAt, now));
            if (!invitedNames.empty()) parts.push_back("ringing " + join(invitedNames, ", "));
            if (call.isSharingScreen) {
                parts.push_back("Sharing your screen");
            } else if (sharer) {
                parts.push_back(*sharer + " is sharing");
            }
            strip.status = parts.empty() ? "Connected" : join(parts, " • ");
            break;
        }
    }
    strip.dot = connected ? Colour::green : Colour::orange;
    strip.showsLevel = connected;

    using A = StripControl::Action;
    if (call.isSharingScreen) {
        strip.controls.push_back(
            {A::preview, "eye", Colour::secondary, "Show the preview of what you are sharing", false, true});
    }
    strip.controls.push_back({A::mute, call.isMuted ? "mic.slash.fill" : "mic.fill",
                              call.isMuted ? Colour::red : Colour::blue, call.isMuted ? "Unmute" : "Mute", false, true});
    strip.controls.push_back({A::camera, call.isCameraOn ? "video.fill" : "video.slash.fill",
                              call.isCameraOn ? Colour::blue : Colour::secondary,
                              call.isCameraOn ? "Turn your camera off" : "Turn your camera on", false, true});
    strip.controls.push_back({A::share, "rectangle.inset.filled.and.person.filled",
                              call.isSharingScreen || sharer ? Colour::orange : Colour::secondary,
                              call.isSharingScreen ? "Stop sharing"
                              : sharer             ? *sharer + " is sharing: take over with your screen"
                                                   : "Share your screen with everyone",
                              call.isSharingScreen, connected});
    strip.controls.push_back({A::options, "chevron.down", Colour::secondary,
                              "Quality, frame rate, or another display of this Mac", false, connected});
    strip.controls.push_back({A::endCall, "phone.down.fill", Colour::red, "End call", true, true});
    return strip;
}

}  // namespace Orbenvaile::main_window
