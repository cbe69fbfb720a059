// Account engines over a private temporary folder, and engines configured against the stand-in
// services on loopback with a fixed clock and a seeded random source.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/client/engine/account/task.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace orbenvaile::client::engine::account::testing {

inline model::AccountError other(std::string reason) {
    return model::AccountError{model::AccountError::Other{std::move(reason)}};
}
inline model::AccountError not_signed_in() { return model::AccountError{model::AccountError::NotSignedIn{}}; }

inline std::string reason_of(const model::AccountError& e) {
    if (const auto* o = std::get_if<model::AccountError::Other>(&e.value)) return o->reason;
    if (const auto* r = std::get_if<model::AccountError::Refused>(&e.value)) return "refused: " + r->reason;
    if (const auto* n = std::get_if<model::AccountError::Network>(&e.value)) return "network: " + n->reason;
    if (std::holds_alternative<model::AccountError::NotSignedIn>(e.value)) return "not signed in";
    return "another error";
}

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A random source that repeats from its seed.
inline functions::RandomFill seeded_random(std::uint32_t seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](std::span<std::uint8_t> out) {
        for (auto& b : out) b = static_cast<std::uint8_t>((*engine)() & 0xFF);
        return true;
    };
}

// A call of the history with its required fields only.
inline model::CallHistoryRecord call(std::string id, model::CallDirection d, std::int64_t start) {
    model::CallHistoryRecord r;
    r.id = std::move(id);
    r.direction = d;
    r.peer = "Studio Mac";
    r.access = "own mac";
    r.address = "10.0.0.2:47800";
    r.started_at_ms = start;
    r.ended_at_ms = start + 60'000;
    return r;
}

inline model::BackendSettings local_only_settings() { return model::BackendSettings{}; }

class TempStoreTest : public ::testing::Test {
protected:
    OrbenvaileEngine::platform::TempFolder temp_{"account-engine"};
    std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();

    AccountEngine open(const model::BackendSettings& settings = local_only_settings()) {
        auto engine = AccountEngine::create(settings, secrets_, (temp_.path() / "store").string());
        EXPECT_TRUE(engine.ok()) << (engine.ok() ? "" : reason_of(engine.error()));
        return std::move(engine).value();
    }
    std::filesystem::path store_file() const { return temp_.path() / "store" / "orbenvaile.sqlite3"; }
};

// An engine configured against the stand-in on loopback.
class StandInEngineTest : public TempStoreTest {
protected:
    static constexpr std::int64_t kNow = 1'700'000'000'000;
    static constexpr const char* kClientId = "1234-abcd.apps.googleusercontent.com";

    model::BackendSettings settings() const {
        model::BackendSettings s;
        s.project_id = standin_.options().project_id;
        s.project_number = standin_.options().project_number;
        s.api_key = standin_.options().api_key;
        s.google_client_id = kClientId;
        s.google_redirect_uri = "https://app.test/return";
        const std::string base = standin_.base_url();
        s.endpoints = model::EndpointOverrides{base, base, base, base + "/o/oauth2/v2/auth", base + "/token",
                                               standin_.key_set_url()};
        return s;
    }

    AccountEngine& engine() {
        if (!engine_) {
            EngineSeams seams{[this] { return now_.load(); }, seeded_random(20261216), {}};
            auto made = AccountEngine::create(settings(), secrets_, (temp_.path() / "store").string(), seams);
            EXPECT_TRUE(made.ok()) << (made.ok() ? "" : reason_of(made.error()));
            engine_.emplace(std::move(made).value());
        }
        return *engine_;
    }
    std::shared_ptr<AccountEngineState> state() { return engine().state(); }

    // The asynchronous methods, each through the task frame.
    Outcome<model::AccountInfo> sign_in(model::SignInMethod method, std::string token,
                                        std::optional<std::string> nonce = std::nullopt) {
        auto s = state();
        return run_task<model::AccountInfo>("account::sign_in_task", [=] { return sign_in_task(s, method, token, nonce); });
    }
    Outcome<model::AccountInfo> google_finish(std::string callback) {
        auto s = state();
        return run_task<model::AccountInfo>("account::google_finish_task",
                                            [=] { return google_finish_task(s, callback); });
    }
    Outcome<std::string> id_token() {
        auto s = state();
        return run_task<std::string>("account::id_token_task", [=] { return id_token_task(s); });
    }

    standin::StandIn standin_;
    std::atomic<std::int64_t> now_{kNow};
    std::optional<AccountEngine> engine_;
};

}  // namespace orbenvaile::client::engine::account::testing
