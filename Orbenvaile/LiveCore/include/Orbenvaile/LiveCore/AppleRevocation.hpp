// The revocation of an account's Sign in with Apple grant at the product's backend: one POST with
// the account's ID token as bearer. Only https is spoken and no redirect is followed, so the token
// goes to the configured address and nowhere else.
#pragma once

#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/AccountService.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile::live {

struct RevocationOptions {
    std::optional<std::string> caFile;  // trust this CA instead of the system's (tests)
    long timeoutSeconds = 30;
};

class CurlAppleRevoker final : public AppleRevoker {
public:
    using Options = RevocationOptions;
    // The request runs on `worker`; the answer comes back on `main`.
    CurlAppleRevoker(dispatch::Executor& main, dispatch::Executor& worker, Options options = {});
    dispatch::Async<bool> revoke(std::string code, std::optional<std::string> clientID, std::string idToken,
                                 std::string url) override;

    // The request itself, blocking: true only for an answer of 200.
    static bool post(const std::string& url, const std::string& idToken, const std::string& body,
                     const Options& options);
    static std::string body(const std::string& code, const std::optional<std::string>& clientID);

private:
    dispatch::Executor& main_;
    dispatch::Executor& worker_;
    Options options_;
};

}  // namespace Orbenvaile::live
