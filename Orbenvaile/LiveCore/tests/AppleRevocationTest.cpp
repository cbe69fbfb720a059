// The revocation request against the stand-in over TLS, and the stand-in's authorisation page.
#include "Orbenvaile/LiveCore/AppleRevocation.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/standin/standin.hpp"
#include "orbenvaile/standin/test_ca.hpp"

namespace Orbenvaile {
namespace {

using live::CurlAppleRevoker;
using orbenvaile::standin::Fault;

struct TlsStandIn {
    orbenvaile::standin::TestCa ca;
    orbenvaile::standin::ServerCert cert = ca.issue({"localhost"}, {"127.0.0.1"});
    orbenvaile::standin::StandIn standin{[this] {
        orbenvaile::standin::Options o;
        o.tls = &cert;
        return o;
    }()};
    OrbenvaileEngine::platform::TempFolder dir{"revocation"};
    CurlAppleRevoker::Options options;
    TlsStandIn() {
        const auto file = dir.path() / "ca.pem";
        std::ofstream(file) << ca.cert_pem();
        options.caFile = file.string();
        options.timeoutSeconds = 10;
    }
    std::string url(const std::string& path) const { return standin.base_url() + path; }
};

TEST(AppleRevocation, OnlyA200Revokes) {
    TlsStandIn s;
    const std::string body = CurlAppleRevoker::body("code-1", std::string("client-1"));
    EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"authorizationCode", "code-1"}, {"clientId", "client-1"}}));
    EXPECT_EQ(nlohmann::json::parse(CurlAppleRevoker::body("code-1", std::nullopt)),
              (nlohmann::json{{"authorizationCode", "code-1"}}));

    const struct {
        int status;
        bool revoked;
    } cases[] = {{200, true}, {204, false}, {500, false}, {401, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        s.standin.clear_faults();
        s.standin.clear_log();
        s.standin.add_fault("POST", "/revoke", 0, Fault::answer(c.status, ""));
        EXPECT_EQ(CurlAppleRevoker::post(s.url("/revoke"), "id-token-1", body, s.options), c.revoked);
        const auto log = s.standin.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].header("Authorization"), "Bearer id-token-1");
        EXPECT_EQ(log[0].header("Content-Type"), "application/json");
        EXPECT_EQ(log[0].body, body);
    }
}

TEST(AppleRevocation, RedirectsAreNotFollowedAndOnlyHttpsIsSpoken) {
    TlsStandIn s;
    s.standin.add_fault("POST", "/revoke", 0, Fault::answer(302, "", {{"Location", s.url("/elsewhere")}}));
    s.standin.add_fault("POST", "/elsewhere", 0, Fault::answer(200, ""));
    EXPECT_FALSE(CurlAppleRevoker::post(s.url("/revoke"), "id-token-1", "{}", s.options));
    EXPECT_EQ(s.standin.count("POST", "/revoke"), 1u);
    EXPECT_EQ(s.standin.count("POST", "/elsewhere"), 0u);

    // A plain http address gets no request at all (the token would go in the clear).
    orbenvaile::standin::StandIn plain;
    plain.add_fault("POST", "/revoke", 0, Fault::answer(200, ""));
    EXPECT_FALSE(CurlAppleRevoker::post(plain.base_url() + "/revoke", "id-token-1", "{}", s.options));
    EXPECT_EQ(plain.log().size(), 0u);
    // Nor does a server whose certificate is not trusted.
    CurlAppleRevoker::Options untrusted;
    untrusted.timeoutSeconds = 10;
    s.standin.clear_faults();
    s.standin.add_fault("POST", "/revoke", 0, Fault::answer(200, ""));
    EXPECT_FALSE(CurlAppleRevoker::post(s.url("/revoke"), "id-token-1", "{}", untrusted));
}

// GET without following redirects: the status and the Location header.
std::pair<long, std::string> get(const std::string& url) {
    CURL* c = curl_easy_init();
    std::string location;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &location);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* data, size_t a, size_t b, void* out) {
        const std::string line(data, a * b);
        constexpr std::string_view name = "location: ";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0)
            *static_cast<std::string*>(out) = line.substr(name.size(), line.find_last_not_of("\r\n") + 1 - name.size());
        return a * b;
    });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return {status, location};
}

TEST(StandInAuthorizationPage, RedirectsToTheCallback) {
    orbenvaile::standin::StandIn s;
    const std::string query =
        "/auth?response_type=code&client_id=1.apps&redirect_uri=com.example.app%3A%2Foauthredirect&state=st-1"
        "&code_challenge=abc&code_challenge_method=S256&scope=openid%20email";
    EXPECT_EQ(get(s.base_url() + query).first, 403);  // nobody to approve as yet
    s.set_authorization_id_token("google-id-token");
    const auto [status, location] = get(s.base_url() + query);
    EXPECT_EQ(status, 302);
    EXPECT_EQ(location.rfind("com.example.app:/oauthredirect?state=st-1&code=", 0), 0u) << location;
    EXPECT_EQ(get(s.base_url() + "/auth?response_type=token").first, 400);
}

}  // namespace
}  // namespace Orbenvaile
