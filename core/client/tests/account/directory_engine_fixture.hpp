// An engine signed in against the stand-in, with helpers that lay out directory documents and run
// the directory tasks through the task frame.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "account/account_fixture.hpp"
#include "orbenvaile/client/deletion/deletion.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/push/push.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client::engine::account::testing {

using standin::Fault;

// A key that repeats from its number.
inline crypto::P256PrivateKey fixed_key(std::uint8_t n) {
    std::array<std::uint8_t, 32> scalar{};
    scalar[30] = 0x5A;
    scalar[31] = n;
    return *crypto::P256PrivateKey::from_scalar(scalar);
}
inline Bytes key_bytes(std::uint8_t n) {
    const auto k = fixed_key(n).public_key();
    return Bytes(k.begin(), k.end());
}
inline std::string key_id(std::uint8_t n) { return session::sha256_hex(key_bytes(n)); }

inline model::AccountError refused_error(std::string reason) {
    return model::AccountError{model::AccountError::Refused{std::move(reason)}};
}
inline const char* kConflict = "Someone else changed this at the same moment. Try again.";
inline const char* kDirectoryRefused = "The directory refused this: your account is not allowed to do it.";
inline const char* kLastAdmin = "Name another admin first: a team cannot be left without one.";

class DirectoryEngineTest : public StandInEngineTest {
protected:
    std::string prefix() const { return standin_.documents_prefix(); }

    // Stores a session for the account, as a sign-in would.
    void sign_in_as(const std::string& uid, std::optional<std::string> email = "me@example.com") {
        user_ = standin::User{uid, email, std::nullopt, true};
        IdentitySession s{uid, email, std::nullopt, standin_.issue_id_token(user_),
                          standin_.issue_refresh_token(user_), kNow + 3'600'000};
        ASSERT_TRUE(identity::save_session(*secrets_, s).ok());
        (void)engine();
    }

    DirectoryHost host(const std::string& owner, std::uint8_t key, std::string name = "Mac") {
        DirectoryHost h;
        h.owner = owner;
        h.name = std::move(name);
        h.address = "10.0.0." + std::to_string(key);
        h.port = 47800;
        h.key = key_bytes(key);
        h.updated_at = kNow - 1000;
        return h;
    }
    void put_mac(const std::string& collection, const DirectoryHost& h, std::optional<std::string> id = {}) {
        standin_.put_document(collection + "/" + id.value_or(h.id()),
                              firestore::encode_fields(directory::mac_fields(h, *h.updated_at)));
    }
    void put_phone(const std::string& collection, DirectoryHost h) {
        h.address.clear();
        standin_.put_document(collection + "/" + h.id(),
                              firestore::encode_fields(directory::phone_fields(h, *h.updated_at)));
    }
    void put_team(const std::string& id, const std::string& name, std::vector<std::string> admins,
                  std::vector<std::string> members, directory::People people = {}) {
        directory::Team t;
        t.id = id;
        t.name = name;
        t.admins = std::move(admins);
        t.members = std::move(members);
        t.people = std::move(people);
        standin_.put_document("groups/" + id, firestore::encode_fields(directory::team_fields(t)));
    }

    template <class T>
    Outcome<T> run(const char* name, std::function<Outcome<T>()> body) {
        return run_task<T>(name, std::move(body));
    }
    Outcome<model::DirectorySnapshot> snapshot(std::optional<std::string> this_mac = {}) {
        auto s = state();
        return run<model::DirectorySnapshot>("account::snapshot_task", [=] { return snapshot_task(s, this_mac); });
    }
    std::size_t requests_to(const std::string& method, const std::string& path) {
        return standin_.count(method, prefix() + path);
    }
    std::size_t directory_writes() {
        std::size_t n = 0;
        for (const auto& r : standin_.log())
            if (r.method != "GET" && r.path.find(":runQuery") == std::string::npos) ++n;
        return n;
    }

    standin::User user_;
};

}  // namespace orbenvaile::client::engine::account::testing
