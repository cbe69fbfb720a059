// A directory snapshot of 50 teams of 20 Macs each against the stand-in on loopback (53 requests:
// my hosts, the team query, 50 team lists, my invitations), and the account check of a device
// registered here, which reaches no network.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/engine/account/task.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace account = orbenvaile::client::engine::account;
namespace client = orbenvaile::client;
namespace model = orbenvaile::model;
using orbenvaile::Bytes;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

orbenvaile::crypto::P256PrivateKey key(std::uint16_t n) {
    std::array<std::uint8_t, 32> scalar{};
    scalar[29] = 0x11;
    scalar[30] = static_cast<std::uint8_t>(n >> 8);
    scalar[31] = static_cast<std::uint8_t>(n);
    return *orbenvaile::crypto::P256PrivateKey::from_scalar(scalar);
}

struct Directory {
    orbenvaile::standin::StandIn standin;
    OrbenvaileEngine::platform::TempFolder folder{"account-snapshot-bench"};
    std::shared_ptr<client::engine::MemorySecretStore> secrets = std::make_shared<client::engine::MemorySecretStore>();
    std::optional<account::AccountEngine> engine;

    Directory() {
        standin.set_clock([] { return kNow; });
        model::BackendSettings s;
        s.project_id = standin.options().project_id;
        s.project_number = standin.options().project_number;
        s.api_key = standin.options().api_key;
        const std::string base = standin.base_url();
        s.endpoints = model::EndpointOverrides{base, base, base, base + "/auth", base + "/token", standin.key_set_url()};
        account::EngineSeams seams{[] { return kNow; }, {}};
        engine.emplace(std::move(account::AccountEngine::create(s, secrets, folder.path().string(), seams)).value());
        orbenvaile::standin::User me{"u-me", "me@example.com", std::nullopt, true};
        client::IdentitySession session{"u-me", me.email, std::nullopt, standin.issue_id_token(me),
                                        standin.issue_refresh_token(me), kNow + 3'600'000};
        (void)client::identity::save_session(*secrets, session);
    }

    void fill(int teams, int hosts) {
        std::uint16_t n = 1;
        for (int t = 0; t < teams; ++t) {
            const std::string id = "team" + std::to_string(t);
            client::directory::Team team{id, "Team " + std::to_string(t), {"u-me"}, {"u-me"}, std::nullopt, {}};
            for (int h = 0; h < hosts; ++h) team.members.push_back("u-" + std::to_string(t * hosts + h));
            standin.put_document("groups/" + id, client::firestore::encode_fields(client::directory::team_fields(team)));
            for (int h = 0; h < hosts; ++h) {
                client::DirectoryHost mac;
                mac.owner = team.members[static_cast<std::size_t>(h) + 1];
                mac.name = "Mac " + std::to_string(n);
                mac.address = "10.1.0.1";
                mac.port = 47800;
                const auto k = key(n++).public_key();
                mac.key = Bytes(k.begin(), k.end());
                mac.updated_at = kNow - 1000;
                standin.put_document("groups/" + id + "/hosts/" + mac.id(),
                                     client::firestore::encode_fields(client::directory::mac_fields(mac, kNow - 1000)));
            }
        }
    }
};

void BM_Snapshot50x20(benchmark::State& st) {
    Directory d;
    d.fill(50, 20);
    auto state = d.engine->state();
    std::size_t requests = 0;
    std::size_t people = 0;
    for (auto _ : st) {
        d.standin.clear_log();
        auto out = account::run_task<model::DirectorySnapshot>(
            "account::snapshot_task", [state] { return account::snapshot_task(state, std::nullopt); });
        if (!out.ok()) {
            st.SkipWithError("snapshot failed");
            break;
        }
        people = out.value().people.size();
        requests = d.standin.log().size();
    }
    st.counters["requests"] = static_cast<double>(requests);
    st.counters["people"] = static_cast<double>(people);
}
BENCHMARK(BM_Snapshot50x20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyRegisteredDevice(benchmark::State& st) {
    Directory d;
    auto state = d.engine->state();
    const auto device = key(4000);
    const auto pub = device.public_key();
    model::AccountCheck check;
    check.uid = "u-ann";
    check.public_key = Bytes(pub.begin(), pub.end());
    check.message = Bytes{'s', 'e', 's', 's', 'i', 'o', 'n'};
    const auto sig = device.sign(check.message);
    check.signature = Bytes(sig.begin(), sig.end());
    state->access.lists.uids.insert("u-ann");
    state->access.lists.devices[orbenvaile::session::sha256_hex(check.public_key)] =
        model::DeviceRecord{"u-ann", std::nullopt, check.public_key};
    for (auto _ : st) {
        auto decision = account::verify_account_task(state, check, std::nullopt);
        if (!std::holds_alternative<model::AccountDecision::Verified>(decision.value)) {
            st.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(decision);
    }
}
BENCHMARK(BM_VerifyRegisteredDevice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
