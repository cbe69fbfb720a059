// Identity-token checks with a warm key cache against the bare RS256 check they contain, and
// GETs over loopback on one pooled client against a new client per GET. Counters give the
// connections the stand-in server accepted.
#include <benchmark/benchmark.h>

#include <memory>

#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/client/verifier/token_verifier.hpp"
#include "orbenvaile/crypto/rsa.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace client = orbenvaile::client;
namespace standin = orbenvaile::standin;
using orbenvaile::as_bytes;

namespace {

standin::StandIn& server() {
    static standin::StandIn s;
    return s;
}

std::shared_ptr<client::http::Client> shared_client() {
    static std::shared_ptr<client::http::Client> c = std::move(client::http::Client::create()).value();
    return c;
}

std::string fresh_token() {
    auto& mint = server().mint();
    const std::int64_t now_s = server().now_ms() / 1000;
    auto claims = standin::TokenMint::id_claims(server().issuer(), "p1", "uid-1", now_s - 10);
    claims["email"] = "ann@example.test";
    claims["email_verified"] = true;
    return mint.mint(mint.default_header(), claims);
}

void BM_VerifyIdToken_WarmCache(benchmark::State& state) {
    client::verifier::TokenVerifier verifier({server().key_set_url(), server().issuer(), "p1"}, shared_client());
    const std::string token = fresh_token();
    if (!client::verifier::verify_id_token(verifier, token).ok()) state.SkipWithError("first verification failed");
    const std::size_t fetches = server().count("GET", "/keys");
    for (auto _ : state) {
        auto out = client::verifier::verify_id_token(verifier, token);
        benchmark::DoNotOptimize(out);
    }
    state.counters["key_set_fetches"] = static_cast<double>(server().count("GET", "/keys") - fetches);
}
BENCHMARK(BM_VerifyIdToken_WarmCache);

void BM_Rs256CheckAlone(benchmark::State& state) {
    const std::string token = fresh_token();
    const auto set = server().mint().key_set();
    const auto n = *client::base64url_decode(set["keys"][0]["n"].get<std::string>());
    const auto e = *client::base64url_decode(set["keys"][0]["e"].get<std::string>());
    const auto key = orbenvaile::crypto::RsaPublicKey::from_components(n, e);
    const std::size_t dot = token.rfind('.');
    const std::string input = token.substr(0, dot);
    const auto signature = *client::base64url_decode(token.substr(dot + 1));
    for (auto _ : state) benchmark::DoNotOptimize(key->verify_sha256(as_bytes(input), signature));
}
BENCHMARK(BM_Rs256CheckAlone);

void BM_LoopbackGet_OneClient(benchmark::State& state) {
    auto http = std::move(client::http::Client::create()).value();
    const std::string url = server().base_url() + "/bench";
    const std::size_t before = server().connections_accepted();
    for (auto _ : state) {
        auto out = client::http::send(*http, client::http::Method::Get, url, std::nullopt, std::nullopt);
        if (!out.ok()) state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["connections_opened"] = static_cast<double>(server().connections_accepted() - before);
}
BENCHMARK(BM_LoopbackGet_OneClient)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_LoopbackGet_ClientPerGet(benchmark::State& state) {
    const std::string url = server().base_url() + "/bench";
    const std::size_t before = server().connections_accepted();
    for (auto _ : state) {
        auto http = std::move(client::http::Client::create()).value();
        auto out = client::http::send(*http, client::http::Method::Get, url, std::nullopt, std::nullopt);
        if (!out.ok()) state.SkipWithError("GET failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["connections_opened"] = static_cast<double>(server().connections_accepted() - before);
}
BENCHMARK(BM_LoopbackGet_ClientPerGet)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
