// For tests: the account engine as the account side of the facade sees it. Every call is logged;
// each answers at once with the scripted value, or throws the failure scripted for it.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/AccountService.hpp"

namespace Orbenvaile::testing {

class FakeAccountService final : public live::AccountService {
public:
    std::optional<live::AccountInfo> stored;
    live::AccountInfo signInAnswer{"u1", "ann@example.com", "Ann", 1'700'000'000'000};
    live::GoogleSignInStart googleAnswer{"https://accounts.example/auth?client_id=1", "com.googleusercontent.apps.1"};
    live::DirectorySnapshot directory;
    std::vector<live::HandoverRecord> handoverList;
    std::string token = "id-token-1";

    std::vector<std::string> calls;
    std::vector<live::MacPublication> published;
    std::vector<bool> deletions;  // the handingOver of each deletion asked for
    bool deleted = false;

    // `operation` (a name as logged: "signIn", "snapshot", ...) throws `error` from now on.
    void fail(const std::string& operation, std::exception_ptr error) { failures_[operation] = std::move(error); }
    template <class E>
    void fail(const std::string& operation, E error) {
        fail(operation, std::make_exception_ptr(std::move(error)));
    }
    void succeed(const std::string& operation) { failures_.erase(operation); }
    std::size_t count(const std::string& operation) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == operation || c.rfind(operation + " ", 0) == 0;
        return n;
    }

    std::optional<live::AccountInfo> current() override { return stored; }
    Async<live::AccountInfo> signIn(SignInProvider method, std::string idToken,
                                    std::optional<std::string> nonce) override {
        log("signIn " + std::string(method == SignInProvider::apple ? "apple " : "google ") + idToken + " " +
            nonce.value_or("-"));
        stored = signInAnswer;
        co_return signInAnswer;
    }
    Async<live::AccountInfo> googleFinish(std::string callbackUrl) override {
        log("googleFinish " + callbackUrl);
        stored = signInAnswer;
        co_return signInAnswer;
    }
    live::GoogleSignInStart googleStart() override {
        log("googleStart");
        return googleAnswer;
    }
    Async<> publishDevice(std::vector<std::uint8_t>, std::string name) override {
        log("publishDevice " + name);
        co_return;
    }
    Async<> removeMac(std::string id) override {
        log("removeMac " + id);
        co_return;
    }
    void signOut() override {
        calls.push_back("signOut");
        stored.reset();
    }
    Async<> publishMac(live::MacPublication mac) override {
        log("publishMac");
        published.push_back(mac);
        co_return;
    }
    Async<live::DirectorySnapshot> snapshot(std::optional<std::string> thisMacId) override {
        log("snapshot " + thisMacId.value_or("-"));
        co_return directory;
    }
    Async<> createTeam(std::string name) override {
        log("createTeam " + name);
        co_return;
    }
    Async<> invite(std::string teamId, std::string email) override {
        log("invite " + teamId + " " + email);
        co_return;
    }
    Async<> setAdmin(std::string teamId, std::string uid, bool admin) override {
        log("setAdmin " + teamId + " " + uid + (admin ? " true" : " false"));
        co_return;
    }
    Async<> acceptInvite(std::string group) override {
        log("acceptInvite " + group);
        co_return;
    }
    Async<> declineInvite(std::string group) override {
        log("declineInvite " + group);
        co_return;
    }
    Async<std::vector<live::HandoverRecord>> handovers() override {
        log("handovers");
        co_return handoverList;
    }
    Async<std::string> idToken() override {
        log("idToken");
        co_return token;
    }
    Async<> deleteAccount(bool handingOver) override {
        log(std::string("deleteAccount ") + (handingOver ? "true" : "false"));
        deletions.push_back(handingOver);
        deleted = true;
        stored.reset();
        co_return;
    }

private:
    // Logs the call, then throws its scripted failure.
    void log(const std::string& call) {
        calls.push_back(call);
        const auto space = call.find(' ');
        const auto it = failures_.find(call.substr(0, space));
        if (it != failures_.end()) std::rethrow_exception(it->second);
    }
    std::map<std::string, std::exception_ptr> failures_;
};

}  // namespace Orbenvaile::testing
