#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::views {

namespace {

bool wordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& platformWordTable() {
    // Whole phrases only: a name such as "Mac Studio" or "MacKenzie" in the same text stays.
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        // The relauncher here is a systemd user unit, not an autostart entry.
        {"macOS lists it in Login Items.", "It runs as the systemd user service orbenvaile-relauncher."},
        // Only crashes are caught on this system; nothing watches for hangs.
        {"crash and hang reports", "crash reports"},
        {"macOS may ask you", "you may need"},
        {"macOS and Mac model versions", "system and computer model versions"},
        {"Login Items", "Startup Applications"},
        {"Show in Finder", "Show in Files"},
        {"Finder", "Files"},
        {"menu bar", "tray"},
        {"System Settings", "Settings"},
        {"Your other Macs", "Your other computers"},
        {"your other Macs", "your other computers"},
        {"Your own Macs", "Your own computers"},
        {"your own Macs", "your own computers"},
        {"My Macs", "My computers"},
        {"My Mac", "My computer"},
        {"Your Macs", "Your computers"},
        {"your Macs", "your computers"},
        {"Your Mac", "Your computer"},
        {"your Mac", "your computer"},
        {"This Mac", "This computer"},
        {"this Mac", "this computer"},
        {"'s Mac", "'s computer"},
        {"That Mac", "That computer"},
        {"that Mac", "that computer"},
        {"The Mac", "The computer"},
        {"the Mac", "the computer"},
        {"Mac name", "Computer name"},
        {"Macs", "computers"},
        {"macOS", "Linux"},
    };
    return table;
}

std::string platformWords(std::string_view text) {
    const auto& table = platformWordTable();
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // A phrase that starts with a letter starts a word; all of them end one.
        const bool wordStart = at == 0 || !wordChar(text[at - 1]);
        bool replaced = false;
        for (const auto& [from, to] : table) {
            const std::size_t end = at + from.size();
            if (wordChar(from.front()) && !wordStart) continue;
            if (text.compare(at, from.size(), from) != 0) continue;
            if (end < text.size() && wordChar(text[end])) continue;
            out += to;
            at = end;
            replaced = true;
            break;
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

QString platformWords(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(platformWords(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

}  // namespace Orbenvaile::views
