#include "Orbenvaile/LiveCore/AppleRevocation.hpp"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "dispatch/Async.hpp"

namespace Orbenvaile::live {

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

CurlAppleRevoker::CurlAppleRevoker(dispatch::Executor& main, dispatch::Executor& worker, Options options)
    : main_(main), worker_(worker), options_(std::move(options)) {}

std::string CurlAppleRevoker::body(const std::string& code, const std::optional<std::string>& clientID) {
    nlohmann::json body{{"authorizationCode", code}};
    if (clientID) body["clientId"] = *clientID;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool CurlAppleRevoker::post(const std::string& url, const std::string& idToken, const std::string& body,
                            const Options& options) {
    if (url.rfind("https://", 0) != 0) return false;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return false;
    std::unique_ptr<curl_slist, CurlFree> headers;
    for (const std::string& h : {"Authorization: Bearer " + idToken, std::string("Content-Type: application/json")}) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (next == nullptr) return false;
        (void)headers.release();
        headers.reset(next);
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (options.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile->c_str());
    if (curl_easy_perform(c) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

dispatch::Async<bool> CurlAppleRevoker::revoke(std::string code, std::optional<std::string> clientID,
                                               std::string idToken, std::string url) {
    dispatch::Deferred<bool> answer;
    auto waiting = answer.wait();
    worker_.post([this, answer = std::move(answer), text = body(code, clientID), idToken = std::move(idToken),
                  url = std::move(url)]() mutable {
        const bool revoked = post(url, idToken, text, options_);
        main_.post([answer = std::move(answer), revoked]() mutable { answer.resolve(revoked); });
    });
    try {
        co_return co_await waiting;
    } catch (const dispatch::AbandonedError&) {
        co_return false;
    }
}

}  // namespace Orbenvaile::live
