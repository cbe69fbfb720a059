#include "OrbenvaileHelperAPI/KeyedCoding.hpp"

#include <limits>

namespace OrbenvaileHelperAPI {
namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;

const json& object(const json& j, const char* what) {
    if (!j.is_object()) throw DecodingError(Kind::typeMismatch, std::string("expected an object for ") + what);
    return j;
}

const json& required(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) throw DecodingError(Kind::keyNotFound, std::string("no value for key \"") + key + "\"");
    return *it;
}

const json* optional(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void mismatch(const char* key, const char* type) {
    throw DecodingError(Kind::typeMismatch, std::string("expected ") + type + " for key \"" + key + "\"");
}

bool boolean(const json& v, const char* key) {
    if (!v.is_boolean()) mismatch(key, "a Bool");
    return v.get<bool>();
}

std::string text(const json& v, const char* key) {
    if (!v.is_string()) mismatch(key, "a text");
    return v.get<std::string>();
}

double number(const json& v, const char* key) {
    if (!v.is_number()) mismatch(key, "a number");
    return v.get<double>();
}

// An integer that fits T exactly.
template <class T>
T integer(const json& v, const char* key) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (std::numeric_limits<T>::is_signed || s >= 0) {
            if constexpr (std::numeric_limits<T>::is_signed) {
                if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) return static_cast<T>(s);
            } else if (static_cast<std::uint64_t>(s) <= std::numeric_limits<T>::max()) {
                return static_cast<T>(s);
            }
        }
    }
    mismatch(key, "an integer of the field's width");
}

json date(WallDate d) { return d.time_since_epoch().count(); }

WallDate dateFrom(const json& v, const char* key) {
    return WallDate(std::chrono::milliseconds(integer<std::int64_t>(v, key)));
}

template <class E, class F>
E raw(const json& v, const char* key, F from) {
    if (!v.is_string()) mismatch(key, "a text");
    auto e = from(v.get<std::string>());
    if (!e) throw DecodingError(Kind::dataCorrupted, "\"" + v.get<std::string>() + "\" is not a value of " + key);
    return *e;
}

}  // namespace

json encode(TapState value) { return std::string(rawValue(value)); }

TapState decodeTapState(const json& j) { return raw<TapState>(j, "TapState", tapStateFromRaw); }

json encode(const ControlStart& value) {
    json j = json::object();
    j["sessionID"] = value.sessionID;
    j["displayID"] = value.displayID;
    if (value.onlyApp) j["onlyApp"] = *value.onlyApp;
    return j;
}

ControlStart decodeControlStart(const json& j) {
    object(j, "ControlStart");
    ControlStart v;
    v.sessionID = text(required(j, "sessionID"), "sessionID");
    v.displayID = integer<std::uint32_t>(required(j, "displayID"), "displayID");
    if (auto* o = optional(j, "onlyApp")) v.onlyApp = text(*o, "onlyApp");
    return v;
}

json encode(const CurtainStatus& value) {
    json j = json::object();
    j["isUp"] = value.isUp;
    j["windowIDs"] = value.windowIDs;
    if (value.promptSince) j["promptSince"] = date(*value.promptSince);
    return j;
}

CurtainStatus decodeCurtainStatus(const json& j) {
    object(j, "CurtainStatus");
    CurtainStatus v;
    v.isUp = boolean(required(j, "isUp"), "isUp");
    const auto& ids = required(j, "windowIDs");
    if (!ids.is_array()) mismatch("windowIDs", "a list");
    for (const auto& id : ids) v.windowIDs.push_back(integer<std::uint32_t>(id, "windowIDs"));
    if (auto* d = optional(j, "promptSince")) v.promptSince = dateFrom(*d, "promptSince");
    return v;
}

json encode(const HelperStatus& value) {
    json j = json::object();
    j["helperVersion"] = value.helperVersion;
    j["canPostEvents"] = value.canPostEvents;
    j["canListenEvents"] = value.canListenEvents;
    j["localActivityTap"] = encode(value.localActivityTap);
    j["curtain"] = encode(value.curtain);
    j["controlSessions"] = value.controlSessions;
    if (value.controller) j["controller"] = *value.controller;
    if (value.pausedUntil) j["pausedUntil"] = date(*value.pausedUntil);
    return j;
}

HelperStatus decodeHelperStatus(const json& j) {
    object(j, "HelperStatus");
    HelperStatus v;
    v.helperVersion = text(required(j, "helperVersion"), "helperVersion");
    v.canPostEvents = boolean(required(j, "canPostEvents"), "canPostEvents");
    v.canListenEvents = boolean(required(j, "canListenEvents"), "canListenEvents");
    v.localActivityTap = decodeTapState(required(j, "localActivityTap"));
    v.curtain = decodeCurtainStatus(required(j, "curtain"));
    const auto& sessions = required(j, "controlSessions");
    if (!sessions.is_array()) mismatch("controlSessions", "a list");
    for (const auto& s : sessions) v.controlSessions.push_back(text(s, "controlSessions"));
    if (auto* c = optional(j, "controller")) v.controller = text(*c, "controller");
    if (auto* d = optional(j, "pausedUntil")) v.pausedUntil = dateFrom(*d, "pausedUntil");
    return v;
}

json encode(const HelperInputEvent& value) {
    json payload;
    const char* name = "";
    if (const auto* p = value.pointer()) {
        name = "pointer";
        payload = json::object();
        payload["phase"] = std::string(rawValue(p->phase));
        if (p->button) payload["button"] = std::string(rawValue(*p->button));
        payload["x"] = p->x;
        payload["y"] = p->y;
        payload["clicks"] = p->clicks;
        payload["modifiers"] = p->modifiers;
    } else if (const auto* s = value.scroll()) {
        name = "scroll";
        payload = json::object();
        payload["x"] = s->x;
        payload["y"] = s->y;
        payload["deltaX"] = s->deltaX;
        payload["deltaY"] = s->deltaY;
        payload["modifiers"] = s->modifiers;
    } else if (const auto* k = value.key()) {
        name = "key";
        payload = json::object();
        payload["code"] = k->code;
        payload["down"] = k->down;
        payload["isModifier"] = k->isModifier;
        payload["modifiers"] = k->modifiers;
    } else {
        name = "text";
        payload = value.textValue()->text;
    }
    json j = json::object();
    j[name] = json{{"_0", std::move(payload)}};
    return j;
}

HelperInputEvent decodeHelperInputEvent(const json& j) {
    object(j, "HelperInputEvent");
    static constexpr const char* cases[] = {"pointer", "scroll", "key", "text"};
    const char* found = nullptr;
    int count = 0;
    for (const char* c : cases) {
        if (j.contains(c)) {
            found = c;
            ++count;
        }
    }
    if (count != 1) throw DecodingError(Kind::typeMismatch, "Invalid number of keys found, expected one.");
    const auto& wrapper = object(j.at(found), found);
    const auto& p = required(wrapper, "_0");
    const std::string_view which = found;
    if (which == "text") return HelperInputEvent::text(text(p, "_0"));
    object(p, found);
    if (which == "pointer") {
        HelperInputEvent::Pointer v;
        v.phase = raw<HelperInputEvent::PointerPhase>(required(p, "phase"), "phase", pointerPhaseFromRaw);
        if (auto* b = optional(p, "button")) v.button = raw<HelperInputEvent::Button>(*b, "button", buttonFromRaw);
        v.x = number(required(p, "x"), "x");
        v.y = number(required(p, "y"), "y");
        v.clicks = integer<std::int64_t>(required(p, "clicks"), "clicks");
        v.modifiers = integer<std::uint64_t>(required(p, "modifiers"), "modifiers");
        return v;
    }
    if (which == "scroll") {
        HelperInputEvent::Scroll v;
        v.x = number(required(p, "x"), "x");
        v.y = number(required(p, "y"), "y");
        v.deltaX = number(required(p, "deltaX"), "deltaX");
        v.deltaY = number(required(p, "deltaY"), "deltaY");
        v.modifiers = integer<std::uint64_t>(required(p, "modifiers"), "modifiers");
        return v;
    }
    HelperInputEvent::Key v;
    v.code = integer<std::uint16_t>(required(p, "code"), "code");
    v.down = boolean(required(p, "down"), "down");
    v.isModifier = boolean(required(p, "isModifier"), "isModifier");
    v.modifiers = integer<std::uint64_t>(required(p, "modifiers"), "modifiers");
    return v;
}

}  // namespace OrbenvaileHelperAPI
