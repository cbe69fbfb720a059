#include "E2eAccounts.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"

namespace OrbenvaileLiveTesting {

namespace directory = orbenvaile::client::directory;

E2eAccounts::E2eAccounts()
    : host_{"u-ann", "ann@example.test", "Ann", "ann-provider-token", "ann-nonce"},
      viewer_{"u-bo", "bo@example.test", "Bo", "bo-provider-token", "bo-nonce"} {
    directory::Team team;
    team.id = teamID;
    team.name = "E2E";
    team.admins = {host_.uid};
    team.members = {host_.uid, viewer_.uid};
    for (const Account* a : {&host_, &viewer_}) {
        standin_.add_provider_token("apple.com", a->token, {a->uid, a->email, a->name, true}, a->nonce);
        team.people[a->uid] = directory::TeamPerson{a->email, a->name};
    }
    standin_.put_document(std::string("groups/") + teamID,
                          orbenvaile::client::firestore::encode_fields(directory::team_fields(team)));
}

void E2eAccounts::writeBackend(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "backend.json") << standin_.backend_settings().dump(2) << "\n";
}

std::vector<std::string> E2eAccounts::environment(const std::string& role, const std::filesystem::path& backend) const {
    const Account& me = role == "host" ? host_ : viewer_;
    return {"ORBENVAILE_E2E_ROAD=account", "ORBENVAILE_E2E_BACKEND=" + backend.string(),
            "ORBENVAILE_E2E_TOKEN=" + me.token, "ORBENVAILE_E2E_NONCE=" + me.nonce, "ORBENVAILE_E2E_PEER=" + host_.uid};
}

}  // namespace OrbenvaileLiveTesting
