#include "Orbenvaile/updater/AppUpdater.hpp"

namespace Orbenvaile::updater {

namespace {
std::optional<std::string> value(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}
}  // namespace

UpdateBuildValues builtUpdateValues() { return {value(ORBENVAILE_UPDATE_FEED), value(ORBENVAILE_UPDATE_KEY)}; }

}  // namespace Orbenvaile::updater
