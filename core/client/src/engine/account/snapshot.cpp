// The directory snapshot: my hosts, my teams and their hosts, my invitations, merged into the
// people list; and the caches the account checks and ringing read afterwards.
#include <algorithm>
#include <map>
#include <set>

#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/presence/presence.hpp"

namespace orbenvaile::client::engine::account {

namespace {

model::AccountError directory_error(const directory::DirectoryError& e) { return account_error::from_directory(e); }

struct TeamRead {
    std::vector<DirectoryHost> macs;
    std::vector<DirectoryHost> phones;
};

}  // namespace

void keep_directory_accounts(AccountEngineState& state, const std::string& uid,
                             const std::vector<directory::Team>& teams) {
    const auto stored = identity::load_session(state.identity->secrets());
    if (!stored || stored->uid != uid) return;
    std::set<std::string> vouched;
    for (const directory::Team& team : teams) vouched.insert(team.members.begin(), team.members.end());
    vouched.insert(uid);
    {
        std::lock_guard lock(state.access.mutex);
        state.access.lists.team_uids = std::move(vouched);
    }
    std::lock_guard lock(state.teams_mutex);
    state.directory_teams = teams;
}

Result<model::DirectorySnapshot, model::AccountError> snapshot_task(std::shared_ptr<AccountEngineState> state,
                                                                    std::optional<std::string> this_mac_id) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    const std::string& uid = s.uid;
    if (!is_directory_id(uid)) return Err(model::AccountError{model::AccountError::Other{kNotDirectoryId}});
    const directory::Client& dir = state->directory;

    auto mine = directory::list_collection(dir, {"users", uid, "hosts"});
    if (!mine) return Err(directory_error(mine.error()));
    std::vector<DirectoryHost> my_macs;
    std::vector<DirectoryHost> my_phones;
    for (const directory::Document& doc : mine.value())
        if (auto mac = directory::read_mac(doc.fields)) my_macs.push_back(std::move(*mac));
    for (const directory::Document& doc : mine.value())
        if (auto phone = directory::read_phone(doc.fields)) my_phones.push_back(std::move(*phone));

    auto queried = directory::run_query(dir, uid);
    if (!queried) return Err(directory_error(queried.error()));
    const std::vector<directory::Team>& teams = queried.value();
    for (const directory::Team& team : teams)
        if (!is_directory_id(team.id)) return Err(model::AccountError{model::AccountError::Other{kNotDirectoryId}});

    std::vector<TeamRead> reads;
    reads.reserve(teams.size());
    for (const directory::Team& team : teams) {
        auto hosts = directory::list_team_hosts(dir, team.id);
        if (!hosts) return Err(directory_error(hosts.error()));
        reads.push_back(TeamRead{std::move(hosts.value().macs), std::move(hosts.value().phones)});
    }

    // A key published under two owners belongs to neither in the teams' lists.
    std::map<std::string, std::string> first_owner;
    std::set<std::string> contested;
    const auto see = [&](const DirectoryHost& h) {
        const std::string id = h.id();
        const auto [it, fresh] = first_owner.emplace(id, h.owner);
        if (!fresh && it->second != h.owner) contested.insert(id);
    };
    for (const auto& h : my_macs) see(h);
    for (const auto& h : my_phones) see(h);
    for (const auto& r : reads)
        for (const auto& h : r.macs) see(h);
    for (const auto& r : reads)
        for (const auto& h : r.phones) see(h);
    if (!contested.empty()) {
        for (auto& r : reads) std::erase_if(r.macs, [&](const DirectoryHost& h) { return contested.count(h.id()) > 0; });
    }

    std::map<std::string, const DirectoryHost*> phones;
    for (const auto& h : my_phones) phones[h.id()] = &h;
    for (std::size_t t = 0; t < teams.size(); ++t) {
        const auto& members = teams[t].members;
        for (const auto& h : reads[t].phones) {
            const std::string id = h.id();
            if (std::find(members.begin(), members.end(), h.owner) == members.end() || contested.count(id) ||
                phones.count(id))
                continue;
            phones.emplace(id, &h);
        }
    }

    model::DirectorySnapshot out;
    if (s.email) {
        const std::string email = trim_lower(*s.email);
        if (!is_directory_id(email)) return Err(model::AccountError{model::AccountError::Other{kNotDirectoryId}});
        auto invites = directory::list_collection(dir, {"invites", email, "groups"});
        if (!invites && invites.error().kind != directory::DirectoryError::Kind::Refused)
            return Err(directory_error(invites.error()));
        if (invites) {
            for (const directory::Document& doc : invites.value()) {
                auto group = directory::map_get(doc.fields, "group");
                auto name = directory::map_get(doc.fields, "groupName");
                if (!group || !name) continue;
                out.invites.push_back(model::InviteRecord{std::move(*group), std::move(*name),
                                                          directory::map_get(doc.fields, "invitedByEmail")});
            }
        }
    }

    keep_directory_accounts(*state, uid, teams);
    if (const auto stored = identity::load_session(state->identity->secrets()); stored && stored->uid == uid) {
        std::set<std::string> owners;
        for (const auto& [id, phone] : phones) owners.insert(phone->owner);
        std::lock_guard lock(state->phone_owners_mutex);
        state->phone_owners = std::move(owners);
    }

    const std::int64_t now = std::max<std::int64_t>(0, state->now_ms());
    std::set<std::string> taken;
    std::vector<presence::TeamHosts> team_hosts;
    for (std::size_t t = 0; t < teams.size(); ++t) {
        out.teams.push_back(directory::build_team_record(teams[t], reads[t].macs));
        for (const auto& mac : reads[t].macs)
            if (taken.insert(mac.id()).second) out.team_macs.push_back(directory::mac_record(mac, now));
        team_hosts.push_back(presence::TeamHosts{teams[t].id, reads[t].macs});
    }
    for (const auto& mac : my_macs) out.my_macs.push_back(directory::mac_record(mac, now));

    out.people = presence::people(uid, this_mac_id, my_macs, teams, team_hosts, now);
    // Each colleague's Macs that count, the later team's copy standing for a Mac shared twice.
    std::map<std::string, std::map<std::string, const DirectoryHost*>> counted;
    for (const auto& listed : team_hosts) {
        for (const auto& mac : listed.macs) {
            if (mac.owner == uid || !presence::is_usable(mac) || mac.hidden || !presence::is_online(mac, now)) continue;
            counted[mac.owner][mac.id()] = &mac;
        }
    }
    for (model::PersonRecord& p : out.people) {
        if (p.own_mac) {
            const auto it = std::find_if(my_macs.begin(), my_macs.end(), [&](const auto& m) { return m.id() == p.id; });
            if (it != my_macs.end()) p.mac = directory::mac_record(*it, now);
            continue;
        }
        const auto macs = counted.find(p.uid);
        if (!p.online || macs == counted.end()) continue;
        const DirectoryHost* chosen = nullptr;
        for (const auto& [id, mac] : macs->second)
            if (!chosen || mac->updated_at >= chosen->updated_at) chosen = mac;
        if (chosen) p.mac = directory::mac_record(*chosen, now);
    }
    for (const auto& [id, phone] : phones) {
        out.phones.push_back(model::PhoneRecord{id, phone->owner, phone->name, phone->port, phone->key, phone->build,
                                                phone->updated_at});
    }
    return out;
}

}  // namespace orbenvaile::client::engine::account
