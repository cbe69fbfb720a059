// The facade's own requests and feedback over real HTTPS to the telemetry stand-in on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ErrorText.hpp"
#include "FacadeHarness.hpp"
#include "KTWelkorLite/Text.hpp"
#include "orbenvaile/standin/telemetry.hpp"

using KTWelkorLite::WelkorDataErasureError;
using KTWelkorLite::WelkorFeedbackAttachment;
using KTWelkorLite::WelkorFeedbackError;
using KTWelkorLite::WelkorFeedbackSubmission;
using welkortest::errorText;
using welkortest::FacadeHarness;
namespace standin = orbenvaile::standin;

namespace {

const std::string kApiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";

class FacadeLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new standin::TestCa();
        cert_ = new standin::ServerCert(ca_->issue({}, {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete cert_;
        delete ca_;
    }
    static std::shared_ptr<KTWelkorLite::CurlWelkorTransport> transport() {
        KTWelkorLite::WelkorHTTPSession session;
        session.trustedCaPem = ca_->cert_pem();
        return std::make_shared<KTWelkorLite::CurlWelkorTransport>(session);
    }
    // Configured in the background (no session, nothing uploaded) unless asked otherwise.
    void configure(bool foreground = false) {
        h.foreground = foreground;
        auto c = h.config(service.baseUrl());
        c.apiKey = kApiKey;
        h.configure(c);
    }
    std::vector<standin::TelemetryRequest> requestsTo(const std::string& path) const {
        std::vector<standin::TelemetryRequest> out;
        for (const auto& r : service.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    WelkorFeedbackSubmission submission(const std::string& text = "The window froze.") {
        return h.facade->makeFeedbackSubmission(text, {}, false, std::nullopt);
    }
    static standin::TelemetryScript status(int code, std::string body = "{}") {
        standin::TelemetryScript s;
        s.status = code;
        s.body = std::move(body);
        return s;
    }

    static inline standin::TestCa* ca_ = nullptr;
    static inline standin::ServerCert* cert_ = nullptr;
    standin::TelemetryStandIn service{*cert_, kApiKey};
    FacadeHarness h{transport()};
};

}  // namespace

TEST_F(FacadeLoopback, ErasureRetriesOverloadThenGivesANewInstallation) {
    configure();
    const auto before = h.facade->installationID();
    for (int n = 1; n <= 3; ++n) service.script("POST", "/v1/data-erasure", n, status(503));
    const auto receipt = h.facade->removeMyData();
    EXPECT_TRUE(receipt.deleted);
    const auto sent = requestsTo("/v1/data-erasure");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(h.sleeper->taken(), (std::vector<double>{1, 2, 4}));
    EXPECT_NE(h.facade->installationID(), before);
    EXPECT_FALSE(h.facade->analyticsEnabled());
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body.at("installation_id"), *before);
    EXPECT_EQ(body.at("user_id"), *h.facade->currentUserID());
    EXPECT_FALSE(body.contains("identifier_for_vendor"));
    EXPECT_EQ(sent[0].header("x-api-key"), kApiKey);
    // Feedback made afterwards carries the new installation.
    EXPECT_EQ(submission().installationID, *h.facade->installationID());
}

TEST_F(FacadeLoopback, ErasureRefusalsAndBadReceipts) {
    configure();
    service.script("POST", "/v1/data-erasure", 1, status(404));
    service.script("POST", "/v1/data-erasure", 2, status(200, R"({"status":"pending"})"));
    service.script("POST", "/v1/data-erasure", 3, status(200, "not json"));
    for (int n = 4; n <= 7; ++n) service.script("POST", "/v1/data-erasure", n, status(500));
    const auto before = h.facade->installationID();
    EXPECT_EQ(errorText([&] {
                  try {
                      h.facade->removeMyData();
                  } catch (const WelkorDataErasureError& e) {
                      throw KTWelkorLite::WelkorError::invalidField(e.errorDescription());
                  }
              }),
              "The server rejected data erasure (HTTP 404).");
    EXPECT_EQ(requestsTo("/v1/data-erasure").size(), 1u);
    auto kind = [&] {
        try {
            h.facade->removeMyData();
        } catch (const WelkorDataErasureError& e) {
            return e.kind();
        }
        return WelkorDataErasureError::Case::rejected;
    };
    EXPECT_EQ(kind(), WelkorDataErasureError::Case::invalidReceipt);
    EXPECT_EQ(kind(), WelkorDataErasureError::Case::invalidReceipt);
    EXPECT_EQ(requestsTo("/v1/data-erasure").size(), 3u);
    EXPECT_EQ(kind(), WelkorDataErasureError::Case::retryExhausted);
    EXPECT_EQ(requestsTo("/v1/data-erasure").size(), 7u);
    EXPECT_EQ(h.facade->installationID(), before);
    EXPECT_FALSE(h.facade->analyticsEnabled());

    FacadeHarness unconfigured{transport()};
    EXPECT_EQ(errorText([&] { unconfigured.facade->removeMyData(); }), "KTWelkorLite is not configured");
    EXPECT_TRUE(unconfigured.facade->analyticsEnabled());
}

TEST_F(FacadeLoopback, ReviewPolicy) {
    h.metadata.appVersion = "2.0 beta & more";
    configure();
    const struct {
        std::optional<int> status;
        std::string body;
        bool answer;
        std::string line;
        std::string event;
    } cases[] = {
        {200, R"({"request_review":true})", true, "", "allowed"},
        {200, R"({"request_review":false,"other":1})", false, "", "denied"},
        {200, R"({"requestReview":true})", false, "Review policy response invalid", "failed"},
        {200, R"({"request_review":"true"})", false, "Review policy response invalid", "failed"},
        {200, "", false, "Review policy response invalid", "failed"},
        {200, R"({"request_review":true})" + std::string(1025 - 23, ' '), false, "", "failed"},
        {204, "", false, "", "failed"},
        {429, "", false, "", "failed"},
        {500, "", false, "", "failed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        service.script("GET", "/v1/review-policy", n, status(*c.status, c.body));
        h.sink->lines.clear();
        EXPECT_EQ(h.facade->shouldRequestReview(), c.answer) << c.body;
        h.settle();
        if (!c.line.empty()) {
            EXPECT_TRUE(h.sink->has(c.line)) << c.body;
        }
        EXPECT_TRUE(welkortest::inOrder(h.sink->lines, {"review_policy: requested", "review_policy: " + c.event}))
            << c.body;
    }
    EXPECT_EQ(std::string(cases[5].body).size(), 1025u);
    const auto sent = requestsTo("/v1/review-policy");
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(sent[0].target, "/v1/review-policy?app_version=2.0%20beta%20%26%20more");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");

    // Before configuration: false, nothing sent.
    FacadeHarness early{transport()};
    EXPECT_FALSE(early.facade->shouldRequestReview());
    EXPECT_EQ(requestsTo("/v1/review-policy").size(), std::size(cases));
}

TEST_F(FacadeLoopback, SubscriptionProofSizes) {
    configure();
    std::string proof(32'768, '\0');
    for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(i * 7 + 3);
    EXPECT_TRUE(h.facade->registerSubscriptionIdentity(proof));
    const auto sent = requestsTo("/v1/identity");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body.at("signed_response"), KTWelkorLite::base64Encode(proof));
    EXPECT_EQ(body.at("installation_id"), *h.facade->installationID());
    EXPECT_EQ(body.at("bundle_id"), "com.quellmark.orbenvaile");

    EXPECT_EQ(errorText([&] { h.facade->registerSubscriptionIdentity(proof + "x"); }),
              "Invalid subscription identity proof size");
    EXPECT_EQ(errorText([&] { h.facade->registerSubscriptionIdentity(""); }), "Invalid subscription identity proof size");
    service.script("POST", "/v1/identity", 2, status(200, R"({"status":"linked","count":1})"));
    service.script("POST", "/v1/identity", 3, status(409, R"({"status":"linked"})"));
    EXPECT_FALSE(h.facade->registerSubscriptionIdentity("p"));
    EXPECT_FALSE(h.facade->registerSubscriptionIdentity("p"));
    EXPECT_EQ(requestsTo("/v1/identity").size(), 3u);
    h.facade->setAnalyticsEnabled(false);
    EXPECT_FALSE(h.facade->registerSubscriptionIdentity(""));
}

TEST_F(FacadeLoopback, FeedbackRetriesAndRefusals) {
    configure();
    const auto kindOf = [&](const WelkorFeedbackSubmission& s) {
        try {
            h.facade->sendFeedback(s);
        } catch (const WelkorFeedbackError& e) {
            return e.errorDescription();
        }
        return std::string("<sent>");
    };
    // 500 then the receipt: one wait of 1 s.
    service.script("POST", "/f", 1, status(500));
    auto s = submission();
    EXPECT_EQ(h.facade->sendFeedback(s).feedbackID, s.requestID);
    EXPECT_EQ(h.sleeper->taken(), (std::vector<double>{1}));
    auto sent = requestsTo("/f");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body);  // the same request id on every attempt
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_TRUE(body.at("session_id").is_null());
    EXPECT_NE(sent[0].body.find("\"session_id\":null"), std::string::npos);
    EXPECT_FALSE(body.contains("identifier_for_vendor"));
    EXPECT_EQ(body.at("client_context").at("platform"), "linux");

    // 429 four times: waits 1, 2, 4 s, then retryExhausted.
    h.sleeper->waits.clear();
    for (int n = 3; n <= 6; ++n) service.script("POST", "/f", n, status(429));
    EXPECT_EQ(kindOf(submission()), "Feedback could not be delivered after bounded retries.");
    EXPECT_EQ(h.sleeper->taken(), (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(requestsTo("/f").size(), 6u);

    service.script("POST", "/f", 7, status(409));
    EXPECT_EQ(kindOf(submission()), "This request ID is already associated with different feedback.");
    service.script("POST", "/f", 8, status(202));
    EXPECT_EQ(kindOf(submission()), "The server rejected feedback (HTTP 202).");
    auto redirect = status(301);
    redirect.headers = {{"Location", "/elsewhere"}};
    service.script("POST", "/f", 9, redirect);
    EXPECT_EQ(kindOf(submission()), "The server rejected feedback (HTTP 301).");
    EXPECT_EQ(requestsTo("/f").size(), 9u);
    EXPECT_TRUE(requestsTo("/elsewhere").empty());

    // A receipt whose id is written in upper case matches.
    auto upper = submission();
    std::string id = upper.requestID;
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    service.script("POST", "/f", 10, status(200, R"({"status":"ok","feedback":{"feedback_id":")" + id + R"("}})"));
    EXPECT_EQ(kindOf(upper), "<sent>");
    EXPECT_EQ(nlohmann::json::parse(requestsTo("/f").back().body).at("request_id"), upper.requestID);
}

TEST_F(FacadeLoopback, FeedbackBodyLimitAndStaleSubmission) {
    configure(true);
    // Two attachments and a text sized so the body is exactly the limit.
    auto s = submission();
    EXPECT_TRUE(s.sessionID);
    s.attachments = {WelkorFeedbackAttachment::make("a.png", "image/png", std::string(15'000'000, 'a')),
                     WelkorFeedbackAttachment::make("b.png", "image/png", std::string(2'000'000, 'b'))};
    const auto base = KTWelkorLite::encodeFeedbackBody(s).size();
    ASSERT_LT(base, KTWelkorLite::WelkorFeedbackClient::kMaxBodyBytes);
    s.text += std::string(KTWelkorLite::WelkorFeedbackClient::kMaxBodyBytes - base, 'x');
    ASSERT_EQ(KTWelkorLite::encodeFeedbackBody(s).size(), 23'068'672u);
    EXPECT_EQ(h.facade->sendFeedback(s).feedbackID, s.requestID);
    ASSERT_EQ(requestsTo("/f").size(), 1u);
    EXPECT_EQ(requestsTo("/f")[0].body.size(), 23'068'672u);
    s.text += "y";
    EXPECT_EQ(errorText([&] {
                  try {
                      h.facade->sendFeedback(s);
                  } catch (const WelkorFeedbackError& e) {
                      throw KTWelkorLite::WelkorError::invalidField(e.errorDescription());
                  }
              }),
              "The encoded feedback request exceeds 22 MiB.");
    EXPECT_EQ(requestsTo("/f").size(), 1u);

    // Made before an adoption, refused after it; nothing sent.
    const auto old = submission();
    EXPECT_TRUE(h.facade->adoptUserID("88888888-8888-4888-8888-888888888888"));
    try {
        h.facade->sendFeedback(old);
        ADD_FAILURE() << "sent";
    } catch (const WelkorFeedbackError& e) {
        EXPECT_EQ(e.kind(), WelkorFeedbackError::Case::staleSubmission);
    }
    EXPECT_EQ(requestsTo("/f").size(), 1u);
    EXPECT_EQ(submission().userID, "88888888-8888-4888-8888-888888888888");
}
