// Texts a person reads, in this platform's words. The models and the core keep the words of the
// system they came from (they also cross to peers and stored files unchanged); each view passes
// what it shows through here, so the translation lives in one table.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orbenvaile::views {

// The phrases replaced and their replacements, longest first where one holds another.
const std::vector<std::pair<std::string_view, std::string_view>>& platformWordTable();

// `text` with every phrase of the table replaced, left to right, none twice.
std::string platformWords(std::string_view text);
QString platformWords(const QString& text);

}  // namespace Orbenvaile::views
