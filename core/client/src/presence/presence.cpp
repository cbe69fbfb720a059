#include "orbenvaile/client/presence/presence.hpp"

#include <algorithm>
#include <map>

#include "orbenvaile/client/directory/names.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {

namespace presence {
namespace {

struct Colleague {
    std::string label;
    std::optional<std::string> email;
};

model::PersonRecord own_mac_entry(const std::string& uid, const DirectoryHost& mac, std::int64_t now) {
    const bool online = is_online(mac, now);
    model::PersonRecord p;
    p.id = mac.id();
    p.own_mac = true;
    p.uid = uid;
    p.name = mac.name;
    p.email = mac.owner_email;
    p.device_name = mac.name;
    p.build = mac.build;
    p.online = online;
    p.away = online && mac.away;
    p.in_call = online && mac.status == MacStatus::InCall;
    p.do_not_disturb = online && mac.status == MacStatus::DoNotDisturb;
    p.allows_browsers = mac.allows_browsers;
    return p;
}

model::PersonRecord colleague_entry(const std::string& uid, const Colleague& who,
                                    const std::map<std::string, const DirectoryHost*>* macs) {
    model::PersonRecord p;
    p.id = uid;
    p.own_mac = false;
    p.uid = uid;
    p.name = who.label;
    p.email = who.email;
    if (!macs || macs->empty()) return p;
    const DirectoryHost* chosen = nullptr;
    bool all_away = true;
    for (const auto& [id, mac] : *macs) {
        // Ties on the publication time go to the later key id.
        if (!chosen || mac->updated_at >= chosen->updated_at) chosen = mac;
        all_away = all_away && mac->away;
        p.in_call = p.in_call || mac->status == MacStatus::InCall;
        p.do_not_disturb = p.do_not_disturb || mac->status == MacStatus::DoNotDisturb;
        p.allows_browsers = p.allows_browsers || mac->allows_browsers;
    }
    p.online = true;
    p.away = all_away;
    p.device_name = chosen->name;
    p.build = chosen->build;
    return p;
}

}  // namespace

bool is_online(const DirectoryHost& host, std::int64_t now_ms) {
    if (!host.updated_at) return false;
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, *host.updated_at, &age)) return *host.updated_at > now_ms;
    return age < ONLINE_WINDOW_MS;
}

bool is_usable(const DirectoryHost& host) {
    return host.port != 0 && is_single_word(host.address) && session::is_valid_p256_key(host.key);
}

std::vector<model::PersonRecord> people(const std::string& uid, const std::optional<std::string>& this_mac_id,
                                        const std::vector<DirectoryHost>& my_macs,
                                        const std::vector<directory::Team>& teams,
                                        const std::vector<TeamHosts>& team_hosts, std::int64_t now_ms) {
    std::vector<std::pair<std::string, model::PersonRecord>> own;
    for (const DirectoryHost& mac : my_macs) {
        if (mac.owner != uid || !is_usable(mac)) continue;
        if (this_mac_id && mac.id() == *this_mac_id) continue;
        own.emplace_back(lower_case(mac.name), own_mac_entry(uid, mac, now_ms));
    }
    std::stable_sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<std::string, Colleague> colleagues;
    for (const directory::Team& team : teams) {
        for (const std::string& member : team.members) {
            if (member == uid) continue;
            const auto entry = team.people.find(member);
            const std::optional<std::string> email =
                entry == team.people.end() ? std::nullopt : entry->second.email;
            const auto known = colleagues.find(member);
            if (known != colleagues.end() && (known->second.email || !email)) continue;
            colleagues[member] = Colleague{member_label(team.people, member), email};
        }
    }

    std::map<std::string, bool> my_team_ids;
    for (const directory::Team& team : teams) my_team_ids[team.id] = true;
    std::map<std::string, std::map<std::string, const DirectoryHost*>> counted;
    for (const TeamHosts& listed : team_hosts) {
        if (!my_team_ids.count(listed.team_id)) continue;
        for (const DirectoryHost& mac : listed.macs) {
            if (!colleagues.count(mac.owner) || !is_usable(mac) || mac.hidden || !is_online(mac, now_ms)) continue;
            counted[mac.owner][mac.id()] = &mac;
        }
    }

    std::vector<std::pair<std::string, model::PersonRecord>> others;
    for (const auto& [member, who] : colleagues) {
        const auto macs = counted.find(member);
        model::PersonRecord p = colleague_entry(member, who, macs == counted.end() ? nullptr : &macs->second);
        others.emplace_back(lower_case(p.name), std::move(p));
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
        if (a.second.online != b.second.online) return a.second.online;
        return a.first < b.first;
    });

    std::vector<model::PersonRecord> out;
    out.reserve(own.size() + others.size());
    for (auto& [key, p] : own) out.push_back(std::move(p));
    for (auto& [key, p] : others) out.push_back(std::move(p));
    return out;
}

}  // namespace presence

namespace account {

bool remove_uid(directory::Team& team, const std::string& uid, bool admin) {
    std::erase(team.admins, uid);
    if (admin && std::find(team.members.begin(), team.members.end(), uid) != team.members.end())
        team.admins.push_back(uid);
    return team.admins.empty();
}

std::optional<model::HandoverRecord> handover_label(const std::vector<directory::Team>& teams, std::size_t& from,
                                                    const std::string& my_uid) {
    while (from < teams.size()) {
        const directory::Team& team = teams[from++];
        if (team.admins.size() != 1 || team.admins[0] != my_uid) continue;
        const auto successor = std::find_if(team.members.begin(), team.members.end(),
                                            [&](const std::string& m) { return m != my_uid; });
        if (successor == team.members.end()) continue;
        return model::HandoverRecord{team.id, team.name, *successor, member_label(team.people, *successor)};
    }
    return std::nullopt;
}

std::vector<model::HandoverRecord> team_handovers(const std::vector<directory::Team>& teams, const std::string& my_uid) {
    std::vector<model::HandoverRecord> out;
    std::size_t from = 0;
    while (auto record = handover_label(teams, from, my_uid)) out.push_back(std::move(*record));
    return out;
}

}  // namespace account
}  // namespace orbenvaile::client
