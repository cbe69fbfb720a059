#include "OrbenvaileEngine/platform/SchemeHandler.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

namespace OrbenvaileEngine::platform {

namespace {

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;  // relative ones are ignored
    return std::filesystem::path(value);
}

// One Exec argument, quoted as desktop entries want it, then escaped as a string value.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
        if (c == '%') quoted.push_back('%');
    }
    quoted.push_back('"');
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string> usable(const std::vector<std::string>& schemes) {
    std::vector<std::string> out;
    for (const auto& s : schemes)
        if (!s.empty() && s.find_first_of("\n\r;=[] ") == std::string::npos) out.push_back(s);
    return out;
}

}  // namespace

std::optional<SchemeHandlerPlaces> SchemeHandlerPlaces::fromEnvironment() {
    const auto home = environmentPath("HOME");
    auto data = environmentPath("XDG_DATA_HOME");
    auto config = environmentPath("XDG_CONFIG_HOME");
    if ((!data || !config) && !home) return std::nullopt;
    return SchemeHandlerPlaces{data ? *data : *home / ".local" / "share", config ? *config : *home / ".config"};
}

std::optional<std::string> schemeHandlerEntry(const std::filesystem::path& program,
                                              const std::vector<std::string>& schemes) {
    const std::string path = program.string();
    if (path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Orbenvaile sign-in\n"
        << "Exec=" << execArgument(path) << " %u\n"
        << "NoDisplay=true\n"
        << "Terminal=false\n"
        << "StartupNotify=false\n"
        << "MimeType=";
    for (const auto& scheme : usable(schemes)) out << "x-scheme-handler/" << scheme << ';';
    out << '\n';
    return out.str();
}

std::string withDefaultHandlers(std::string_view mimeapps, const std::string& entryName,
                                const std::vector<std::string>& schemes) {
    const auto wanted = usable(schemes);
    std::vector<std::string> lines;
    std::istringstream in{std::string(mimeapps)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    const auto ours = [&](const std::string& line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = trimmed(std::string_view(line).substr(0, eq));
        for (const auto& s : wanted)
            if (key == "x-scheme-handler/" + s) return true;
        return false;
    };

    std::vector<std::string> out;
    bool inDefaults = false;
    bool sectionSeen = false;
    const auto addOurs = [&] {
        for (const auto& s : wanted) out.push_back("x-scheme-handler/" + s + "=" + entryName + ";");
    };
    for (const auto& line : lines) {
        const std::string t = trimmed(line);
        if (!t.empty() && t.front() == '[') {
            inDefaults = t == "[Default Applications]";
            out.push_back(line);
            if (inDefaults && !sectionSeen) {
                sectionSeen = true;
                addOurs();
            }
            continue;
        }
        if (inDefaults && ours(line)) continue;  // replaced by ours above
        out.push_back(line);
    }
    if (!sectionSeen) {
        if (!out.empty() && !out.back().empty()) out.push_back("");
        out.push_back("[Default Applications]");
        addOurs();
    }
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
}

std::optional<std::string> registerSchemeHandler(const SchemeHandlerPlaces& places, const std::string& entryName,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& schemes) {
    const auto entry = schemeHandlerEntry(program, schemes);
    if (!entry) return "the program's path cannot be named in a desktop entry";
    const auto applications = places.dataHome / "applications";
    if (!makePrivateFolders(applications) || !replaceFileAtomically(applications / entryName, *entry))
        return "cannot write " + (applications / entryName).string();
    if (!makePrivateFolders(places.configHome)) return "cannot make " + places.configHome.string();
    const auto list = places.configHome / "mimeapps.list";
    int error = 0;
    auto current = readWholeFile(list, error);
    if (!current && error != ENOENT) return "cannot read " + list.string() + ": " + std::strerror(error);
    if (!replaceFileAtomically(list, withDefaultHandlers(current.value_or(""), entryName, schemes)))
        return "cannot write " + list.string();
    return std::nullopt;
}

}  // namespace OrbenvaileEngine::platform
