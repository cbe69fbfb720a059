// The account side of the end-to-end run: the hosted services' stand-in on loopback, two accounts
// of one team that sign in with provider tokens (no browser), and the backend file that sends the
// program to the stand-in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "orbenvaile/standin/standin.hpp"

namespace OrbenvaileLiveTesting {

class E2eAccounts {
public:
    struct Account {
        std::string uid;
        std::string email;
        std::string name;
        std::string token;  // the provider's token that signs in as this account
        std::string nonce;
    };

    // Starts the stand-in and seeds the team "E2E" with the host's account as its admin and the
    // viewer's as a member.
    E2eAccounts();

    const Account& host() const { return host_; }
    const Account& viewer() const { return viewer_; }
    orbenvaile::standin::StandIn& standin() { return standin_; }

    // Writes backend.json into `folder`: the project's settings with every service's address
    // pointing at the stand-in.
    void writeBackend(const std::filesystem::path& folder) const;
    // What the role's process needs to sign in as its account and, as the viewer, to know whose
    // computer to open.
    std::vector<std::string> environment(const std::string& role, const std::filesystem::path& backend) const;

    static constexpr const char* teamID = "e2e-team";

private:
    orbenvaile::standin::StandIn standin_;
    Account host_;
    Account viewer_;
};

}  // namespace OrbenvaileLiveTesting
