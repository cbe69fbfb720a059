// The one redaction every exported log passes: the home folder, other users' folders, URLs, e-mail
// addresses, tokens and credentials, IP and hardware addresses, account ids and long identifiers, and
// the names the application knows. Stateless; redact and tail run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orbenvaile {
class AppModel;
}

namespace Orbenvaile::telemetry {

// The names of this machine and its user.
struct SystemNames {
    std::optional<std::string> computerName;  // none: "This Mac"
    std::string fullName;                     // the account's full name (first GECOS field)
    std::string loginName;

    // The user's entry in the password database, with the given computer name.
    static SystemNames current(std::optional<std::string> computerName);
};

// The names to hide, in order: the computer's, the user's full and login names, the account's name
// and e-mail, each team member's name and e-mail, the pending invitations, each person's name,
// e-mail and device name, and the team's name. Main executor (it reads the models).
std::vector<std::string> knownNames(const SystemNames& system, const AppModel& model);

// The redacted text; never fails.
std::string redact(std::string_view text, const std::vector<std::string>& knownNames, std::string_view homeDirectory);

// The text, or its last part within `maxBytes` bytes starting after its first line feed (broken or
// invalid UTF-8 becomes U+FFFD).
std::string tail(std::string_view text, std::size_t maxBytes);

// UTF-8 with every broken or invalid sequence as U+FFFD.
std::string validUTF8(std::string_view bytes);

}  // namespace Orbenvaile::telemetry
