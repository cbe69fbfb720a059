#include "Orbenvaile/LiveCore/AccountDirectory.hpp"

namespace Orbenvaile::live {

namespace oe = ::OrbenvaileEngine;

oe::MacRecord AccountDirectory::callMac(const MacRecord& m) {
    oe::MacRecord out;
    out.id = m.id;
    out.owner = m.owner;
    out.name = m.name;
    out.address = m.address;
    out.port = m.port;
    out.key = m.key;
    out.online = m.online;
    out.usable = m.usable;
    return out;
}

std::optional<oe::MacRecord> AccountDirectory::mac(const std::string& personID) const {
    const auto it = account_.macs().find(personID);
    if (it == account_.macs().end()) return std::nullopt;
    return callMac(it->second);
}

std::vector<oe::PhoneRecord> AccountDirectory::phones(const std::string& uid) const {
    std::vector<oe::PhoneRecord> out;
    const auto it = account_.phones().find(uid);
    if (it == account_.phones().end()) return out;
    for (const auto& p : it->second) {
        oe::PhoneRecord r;
        r.id = p.id;
        r.owner = p.owner;
        r.name = p.name;
        r.port = p.port;
        r.key = p.key;
        r.build = p.build;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<oe::MacRecord> AccountDirectory::macs() const {
    std::vector<oe::MacRecord> out;
    if (const auto& read = account_.directory()) {
        for (const auto& m : read->teamMacs) out.push_back(callMac(m));
        for (const auto& m : read->myMacs) out.push_back(callMac(m));
    }
    return out;
}

std::optional<std::string> AccountDirectory::accountUid() const {
    if (!account_.accountInfo()) return std::nullopt;
    return account_.accountInfo()->uid;
}

std::optional<std::string> AccountDirectory::accountName() const {
    if (!account_.accountInfo()) return std::nullopt;
    return account_.accountInfo()->displayName;
}

dispatch::Async<std::optional<calls::AccountCredential>> AccountDirectory::ensureRegistered(const oe::MacRecord& mac) {
    dispatch::Deferred<std::optional<ViewerCredential>> answer;
    auto waiting = answer.wait();
    live::ensureRegistered(MacRef{mac.id, mac.owner}, accountUid(), hostAccount_, defaults_,
                           [answer](std::optional<ViewerCredential> c) mutable { answer.resolve(std::move(c)); });
    const auto credential = co_await std::move(waiting);
    if (!credential) co_return std::nullopt;
    co_return calls::AccountCredential{credential->uid, credential->idToken};
}

}  // namespace Orbenvaile::live
