// A live account side over the fake account engine, a manual clock and recorded events.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AsyncRun.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/FakeAccountService.hpp"

namespace Orbenvaile::testing {

struct FakeRevoker final : live::AppleRevoker {
    bool answer = true;
    std::vector<std::string> requests;  // "code clientID token url"
    dispatch::Async<bool> revoke(std::string code, std::optional<std::string> clientID, std::string idToken,
                                 std::string url) override {
        requests.push_back(code + " " + clientID.value_or("-") + " " + idToken + " " + url);
        co_return answer;
    }
};

inline LiveConfig fullConfig() {
    return LiveConfig::parse(R"({"ProjectID":"p1","ProjectNumber":"1","FirebaseAPIKey":"k","GoogleClientID":"g.apps",
                                 "AppleClientID":"org.example.signin","AppleRedirectURI":"https://example.org/signin/apple/return"})");
}

struct AccountFixture {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "main"});
    FakeAccountService engine;
    FakeRevoker revoker;
    std::vector<CoreEvent> events;
    std::vector<std::string> logs;
    std::map<std::string, std::string> defaults;
    std::optional<std::uint16_t> port = 47800;
    bool callConnected = false;
    std::optional<double> idle = 0.0;
    std::optional<std::string> address = "192.168.1.20";
    std::optional<std::string> secretStoreProblem;
    int hostingStarts = 0;
    int hostingStops = 0;
    std::vector<bool> hostBrowsers;
    std::vector<std::string> endedViewers;
    std::unique_ptr<live::LiveAccount> account;

    explicit AccountFixture(LiveConfig config = fullConfig(), bool withEngine = true,
                            std::optional<std::string> startupProblem = std::nullopt,
                            std::optional<std::string> deviceID = std::string(64, 'a')) {
        live::LiveAccount::Deps deps{*main, clock};
        deps.account = withEngine ? &engine : nullptr;
        deps.revoker = &revoker;
        deps.config = std::move(config);
        if (deviceID) deps.identityKey = std::vector<std::uint8_t>(65, 4);
        deps.thisMacID = deviceID;
        deps.startupProblem = std::move(startupProblem);
        deps.build = "1.2";
        deps.post = [this](CoreEvent e) { events.push_back(std::move(e)); };
        deps.log = [this](const std::string& line) { logs.push_back(line); };
        deps.readDefault = [this](const std::string& key) -> std::optional<std::string> {
            const auto it = defaults.find(key);
            if (it == defaults.end()) return std::nullopt;
            return it->second;
        };
        deps.writeDefault = [this](const std::string& key, const std::string& value) { defaults[key] = value; };
        deps.computerName = [] { return std::string("Ann's Desk"); };
        deps.localAddress = [this] { return address; };
        deps.idleSeconds = [this] { return idle; };
        deps.secretStoreProblem = [this] { return secretStoreProblem; };
        deps.hooks.startHosting = [this](const std::optional<std::string>&) { ++hostingStarts; };
        deps.hooks.stopHosting = [this] {
            ++hostingStops;
        };
        deps.hooks.hostControlPort = [this] { return hostingStarts > hostingStops ? port : std::nullopt; };
        deps.hooks.setHostBrowsers = [this](bool on) { hostBrowsers.push_back(on); };
        deps.hooks.viewerIDs = [] { return std::vector<std::string>{"v1", "v2"}; };
        deps.hooks.endViewer = [this](const std::string& id) { endedViewers.push_back(id); };
        deps.hooks.callConnected = [this] { return callConnected; };
        account = std::make_unique<live::LiveAccount>(std::move(deps));
    }

    std::vector<SessionSnapshot> sessions() const {
        std::vector<SessionSnapshot> out;
        for (const auto& e : events)
            if (const auto* s = std::get_if<events::Session>(&e)) out.push_back(s->snapshot);
        return out;
    }
    std::size_t sessionEvents() const { return sessions().size(); }
    const SessionSnapshot& session() const { return account->session(); }

    template <class T>
    T await(dispatch::Async<T> task) {
        auto out = start(std::move(task));
        clock.runPending();
        if (out->error) throw *out->error;
        if (out->other) std::rethrow_exception(out->other);
        if (!out->value) throw std::runtime_error("the task did not finish");
        return *out->value;
    }
    void await(dispatch::Async<> task) { (void)await<bool>([](dispatch::Async<> t) -> dispatch::Async<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task))); }
    // The error the task ends with.
    CoreError failure(dispatch::Async<> task) {
        try {
            await(std::move(task));
        } catch (const CoreError& e) {
            return e;
        }
        throw std::runtime_error("the task did not fail");
    }

    // Start, then a Google sign-in that the fake accepts.
    void signIn() {
        await(account->start());
        SignInCredential c;
        c.provider = SignInProvider::google;
        c.callbackURL = "com.googleusercontent.apps.1:/oauthredirect?code=c&state=s";
        await(account->signIn(c));
    }
    void signInWithApple(std::optional<std::string> code = std::string("apple-code")) {
        await(account->start());
        SignInCredential c;
        c.provider = SignInProvider::apple;
        c.idToken = "apple-token";
        c.nonce = "raw";
        c.authorizationCode = std::move(code);
        c.appleClientID = "com.quellmark.orbenvaile.signin";
        await(account->signIn(c));
    }
};

inline live::TeamPersonRecord teamPerson(std::string uid, std::optional<std::string> email, bool admin,
                                         std::optional<std::string> name = std::nullopt) {
    return live::TeamPersonRecord{uid, std::move(email), std::move(name), "label-" + uid, admin};
}

}  // namespace Orbenvaile::testing
