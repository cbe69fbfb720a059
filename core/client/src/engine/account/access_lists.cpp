// This Mac's devices: registering one that proved itself, revoking one, listing them. Each change
// is written to the store first and swapped into memory only once the save went through.
#include "engine/account/local_store.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client::engine::account {

namespace {

model::AccountError refused(std::string reason) { return model::AccountError{model::AccountError::Refused{std::move(reason)}}; }

Status<std::string> run(sqlite::Connection& db, std::string_view sql, int parameters,
                        const std::function<Status<std::string>(sqlite::Statement&)>& bind) {
    auto s = sqlite::Statement::prepare(db, sql, parameters);
    if (!s) return Err(std::move(s).error());
    if (auto bound = bind(*s); !bound) return bound;
    return s->run();
}

// The four stored lists in one transaction; on any failure the tables stay as they were.
Status<std::string> save_access_lists(LocalStore& store, const host_access::AccessLists& lists) {
    std::lock_guard lock(store.mutex());
    sqlite::Connection& db = store.connection();
    sqlite::Transaction tx(db);
    if (auto begun = tx.begin(); !begun) return begun;
    for (const char* sql : {"DELETE FROM access_accounts", "DELETE FROM access_devices", "DELETE FROM access_revoked"})
        if (auto done = db.exec(sql); !done) return done;
    const auto account = [&](std::string_view kind, const std::string& value) {
        return run(db, "INSERT INTO access_accounts (kind, value) VALUES (?1, ?2)", 2, [&](sqlite::Statement& s) {
            if (auto b = s.bind(1, kind); !b) return b;
            return s.bind(2, std::string_view(value));
        });
    };
    for (const auto& uid : lists.uids)
        if (auto done = account("uid", uid); !done) return done;
    for (const auto& email : lists.emails)
        if (auto done = account("email", email); !done) return done;
    for (const auto& [id, device] : lists.devices) {
        auto done = run(db, "INSERT INTO access_devices (id, uid, verified_email, public_key)\nVALUES (?1, ?2, ?3, ?4)", 4,
                        [&](sqlite::Statement& s) {
                            if (auto b = s.bind(1, std::string_view(id)); !b) return b;
                            if (auto b = s.bind(2, std::string_view(device.uid)); !b) return b;
                            if (auto b = device.verified_email ? s.bind(3, std::string_view(*device.verified_email))
                                                               : s.bind_null(3);
                                !b)
                                return b;
                            return s.bind(4, ByteView(device.public_key));
                        });
        if (!done) return done;
    }
    for (const auto& id : lists.revoked) {
        auto done = run(db, "INSERT INTO access_revoked (id) VALUES (?1)", 1,
                        [&](sqlite::Statement& s) { return s.bind(1, std::string_view(id)); });
        if (!done) return done;
    }
    return tx.commit();
}

}  // namespace

Status<model::AccountError> AccountEngine::register_device(const model::DeviceRecord& device) {
    HostAccountAccess& access = state_->access;
    std::lock_guard lock(access.mutex);
    host_access::AccessLists next = access.lists;
    const std::string id = session::sha256_hex(device.public_key);
    if (next.revoked.count(id)) return Err(refused("this device was removed from this Mac"));
    if (host_access::lookup_by_key(next, device).kind != host_access::Admission::Kind::Admitted)
        return Err(refused("this account is not allowed on this Mac"));
    if (const auto known = next.devices.find(id); known != next.devices.end()) {
        if (known->second.uid == device.uid) return Ok{};
        return Err(refused("this account is not allowed on this Mac"));
    }
    next.devices.emplace(id, device);
    if (auto saved = save_access_lists(*access.store, next); !saved)
        return Err(model::AccountError{model::AccountError::Other{"local store: " + saved.error()}});
    access.lists = std::move(next);
    return Ok{};
}

Status<model::AccountError> AccountEngine::revoke_device(std::string_view device_id) {
    HostAccountAccess& access = state_->access;
    std::lock_guard lock(access.mutex);
    host_access::AccessLists next = access.lists;
    next.devices.erase(std::string(device_id));
    next.revoked.insert(std::string(device_id));
    if (auto saved = save_access_lists(*access.store, next); !saved)
        return Err(model::AccountError{model::AccountError::Other{"local store: " + saved.error()}});
    access.lists = std::move(next);
    return Ok{};
}

std::vector<model::DeviceRecord> AccountEngine::devices() {
    std::lock_guard lock(state_->access.mutex);
    std::vector<model::DeviceRecord> out;
    for (const auto& [id, device] : state_->access.lists.devices) out.push_back(device);
    return out;
}

}  // namespace orbenvaile::client::engine::account
