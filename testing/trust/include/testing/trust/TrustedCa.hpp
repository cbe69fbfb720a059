// Runs a child that trusts a test CA through the system's own trust store: the child gets a private
// mount namespace (unshare, which needs root) with a bundle of the system's CAs and the test CA
// bound over the system bundle. Nothing outside the child sees the change.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing::trust {

inline constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// The child's exit status when the namespace or the mount could not be made.
inline constexpr int kNoNamespace = 77;

// Writes the system bundle followed by `caPem` to `bundle`.
inline bool writeBundle(const std::filesystem::path& bundle, const std::string& caPem) {
    std::ifstream system(kSystemBundle);
    std::stringstream text;
    text << system.rdbuf();
    std::ofstream out(bundle);
    out << text.str() << "\n" << caPem;
    return static_cast<bool>(out);
}

// A shell line that runs `command` (itself a shell line, without single quotes) that way.
inline std::string trustingShellLine(const std::filesystem::path& bundle, const std::string& command) {
    return "unshare -m sh -c 'mount --bind " + bundle.string() + " " + kSystemBundle + " || exit " +
           std::to_string(kNoNamespace) + "; exec " + command + "'";
}

// An argument list that runs `argv` that way; the program keeps the process of the list's first
// word, so its id is the one that started the list.
inline std::vector<std::string> trustingArgs(const std::filesystem::path& bundle, const std::vector<std::string>& argv) {
    std::vector<std::string> out{"unshare", "-m", "sh", "-c",
                                 "mount --bind \"$1\" " + std::string(kSystemBundle) + " || exit " +
                                     std::to_string(kNoNamespace) + "; shift; exec \"$@\"",
                                 "sh", bundle.string()};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace testing::trust
