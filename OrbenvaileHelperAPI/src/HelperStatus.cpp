#include "OrbenvaileHelperAPI/HelperStatus.hpp"

namespace OrbenvaileHelperAPI {

std::string_view rawValue(TapState state) {
    switch (state) {
        case TapState::off: return "off";
        case TapState::on: return "on";
        case TapState::failed: return "failed";
    }
    return "off";
}

std::optional<TapState> tapStateFromRaw(std::string_view raw) {
    for (auto s : {TapState::off, TapState::on, TapState::failed})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

}  // namespace OrbenvaileHelperAPI
