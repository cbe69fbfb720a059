#include "Orbenvaile/main_window/Licences.hpp"

#include <unicode/utf8.h>

#include <fstream>
#include <sstream>

namespace Orbenvaile::main_window {

std::filesystem::path licencesPath(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path() / "share" / "orbenvaile" / "Licences.txt";
}

namespace {
bool validUTF8(const std::string& s) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
        if (c < 0) return false;
    }
    return true;
}
}  // namespace

const std::string& LicenceText::text() {
    if (text_) return *text_;
    ++reads_;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    if (in) buffer << in.rdbuf();
    std::string content = buffer.str();
    text_ = in && validUTF8(content) ? std::move(content) : std::string(licencesMissing);
    return *text_;
}

}  // namespace Orbenvaile::main_window
