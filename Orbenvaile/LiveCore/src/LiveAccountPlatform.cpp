// The system facts the account side publishes: this computer's name and local IPv4 address.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"

namespace Orbenvaile::live {

std::optional<std::string> chooseIPv4(const std::vector<std::pair<std::string, std::string>>& candidates) {
    for (const auto& [name, address] : candidates)
        if (name.rfind("en", 0) == 0) return address;
    if (candidates.empty()) return std::nullopt;
    return candidates.front().second;
}

std::optional<std::string> localIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || list == nullptr) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> candidates;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        const unsigned flags = i->ifa_flags;
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        std::array<char, 1025> host{};
        if (::getnameinfo(i->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        candidates.emplace_back(i->ifa_name ? i->ifa_name : "", host.data());
    }
    ::freeifaddrs(list);
    return chooseIPv4(candidates);
}

namespace {

// A machine-info value: shell-style quoting with single or double quotes, backslash escapes.
std::string unquoted(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            out.push_back(value[++i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string computerNameFrom(const std::optional<std::string>& machineInfo, const std::optional<std::string>& hostName) {
    if (machineInfo) {
        std::istringstream lines(*machineInfo);
        for (std::string line; std::getline(lines, line);) {
            constexpr std::string_view key = "PRETTY_HOSTNAME=";
            if (line.rfind(key, 0) != 0) continue;
            const std::string name = trimmed(unquoted(std::string_view(line).substr(key.size())));
            if (!name.empty()) return name;
        }
    }
    if (hostName && !trimmed(*hostName).empty()) return trimmed(*hostName);
    return LiveAccount::thisMac;
}

std::string computerName() {
    std::optional<std::string> info;
    if (std::ifstream in("/etc/machine-info"); in) {
        std::ostringstream s;
        s << in.rdbuf();
        info = s.str();
    }
    std::array<char, 256> host{};
    std::optional<std::string> hostName;
    if (::gethostname(host.data(), host.size() - 1) == 0) hostName = std::string(host.data());
    return computerNameFrom(info, hostName);
}

}  // namespace Orbenvaile::live
