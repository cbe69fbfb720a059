// http::send over real loopback connections: the stand-in services for ordinary answers and
// faults, a raw socket for byte-exact ones, and a test CA for HTTPS.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/standin/raw_server.hpp"
#include "service_fixture.hpp"

namespace orbenvaile::client {
namespace {

using standin::Fault;
using standin::RawServer;
using testing::ServiceTest;

http::Body json_body(std::string text) { return http::Body{"application/json", Bytes(text.begin(), text.end())}; }

std::string body_text(const http::Answer& a) { return std::string(as_text(a.body)); }

class HttpSend : public ServiceTest {};

TEST_F(HttpSend, RefusedAddressesSendNothing) {
    RawServer raw([](const std::string&) { return RawServer::answer(200, "OK", {"Content-Length: 0"}, ""); });
    const std::string port = std::to_string(raw.port());
    const std::vector<std::string> refused = {"http://localhost:" + port + "/x", "ftp://127.0.0.1:" + port + "/x",
                                              "file:///etc/hostname", "not a url", "http://192.168.1.2/x"};
    for (const std::string& url : refused) {
        const auto out = http::send(*client_, http::Method::Get, url, std::nullopt, std::nullopt);
        ASSERT_FALSE(out.ok()) << url;
        EXPECT_EQ(out.error(), "only HTTPS addresses are used") << url;
    }
    EXPECT_EQ(raw.connections(), 0u);
    // The loopback literal forms do go out.
    const std::vector<std::string> allowed = {"http://127.0.0.1:" + port + "/x", "HTTP://127.0.0.1:" + port + "/x"};
    for (const std::string& url : allowed) {
        const auto out = http::send(*client_, http::Method::Get, url, std::nullopt, std::nullopt);
        ASSERT_TRUE(out.ok()) << url << ": " << out.error();
        EXPECT_EQ(out->status, 200);
    }
}

TEST_F(HttpSend, BearerAndContentTypeOnlyWhenGivenAndNoOtherHeaderOfOurs) {
    const std::string url = standin_.base_url() + "/echo";
    ASSERT_TRUE(http::send(*client_, http::Method::Get, url, "abc", std::nullopt).ok());
    ASSERT_TRUE(http::send(*client_, http::Method::Get, url, std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(http::send(*client_, http::Method::Post, url, std::nullopt, json_body(R"({"a":1})")).ok());
    ASSERT_TRUE(http::send(*client_, http::Method::Patch, url, "t",
                           http::Body{"application/x-www-form-urlencoded", Bytes{'a', '=', '1'}})
                    .ok());
    ASSERT_TRUE(http::send(*client_, http::Method::Delete, url, "t", std::nullopt).ok());
    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 5u);

    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer abc");
    EXPECT_FALSE(log[0].header("Content-Type"));
    EXPECT_EQ(log[0].body, "");

    EXPECT_FALSE(log[1].header("Authorization"));
    EXPECT_FALSE(log[1].header("Content-Type"));

    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].header("Content-Type"), "application/json");
    EXPECT_EQ(log[2].header("Content-Length"), "7");
    EXPECT_EQ(log[2].body, R"({"a":1})");

    EXPECT_EQ(log[3].method, "PATCH");
    EXPECT_EQ(log[3].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[3].body, "a=1");
    EXPECT_EQ(log[4].method, "DELETE");
    EXPECT_FALSE(log[4].header("Content-Type"));

    for (const auto& r : log) {
        EXPECT_FALSE(r.header("User-Agent"));
        EXPECT_FALSE(r.header("Expect"));
        EXPECT_EQ(r.header("Accept"), "*/*");
    }
}

TEST_F(HttpSend, ErrorStatusesAreAnswersNotFailures) {
    standin_.add_fault("GET", "/a", 1, Fault::answer(404, R"({"error":"none here"})"));
    standin_.add_fault("GET", "/a", 2, Fault::answer(500, "boom", {{"X-Trace", "1"}}));
    standin_.add_fault("GET", "/a", 3, Fault::answer(503, ""));
    const auto a = http::send(*client_, http::Method::Get, standin_.base_url() + "/a", std::nullopt, std::nullopt);
    const auto b = http::send(*client_, http::Method::Get, standin_.base_url() + "/a", std::nullopt, std::nullopt);
    const auto c = http::send(*client_, http::Method::Get, standin_.base_url() + "/a", std::nullopt, std::nullopt);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(body_text(*a), R"({"error":"none here"})");
    EXPECT_EQ(b->status, 500);
    EXPECT_EQ(body_text(*b), "boom");
    EXPECT_EQ(b->headers.get("x-trace"), "1");
    EXPECT_EQ(c->status, 503);
    EXPECT_TRUE(c->body.empty());
}

TEST(HttpSendBytes, AnswerSizeCapAnnouncedAndRead) {
    const std::string exact(http::ANSWER_LIMIT, 'a');
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
    };
    const Case cases[] = {
        {"exactly the limit, announced", RawServer::answer(200, "OK", {"Content-Length: 4194304"}, exact), true},
        {"one byte more announced", RawServer::answer(200, "OK", {"Content-Length: 4194305"}, exact + "b"), false},
        {"announced past 64 bits", RawServer::answer(200, "OK", {"Content-Length: 99999999999999999999999"}, ""), false},
        {"exactly the limit, chunked", RawServer::chunked(200, http::ANSWER_LIMIT, 65536), true},
        {"5,000,000 bytes chunked", RawServer::chunked(200, 5'000'000, 65536), false},
        {"until close, one byte more", RawServer::answer(200, "OK", {"Connection: close"}, exact + "b"), false},
    };
    for (const Case& c : cases) {
        RawServer raw([&](const std::string&) { return c.answer; });
        auto client = testing::test_client();
        const auto out = http::send(*client, http::Method::Get, raw.url("/big"), std::nullopt, std::nullopt);
        if (c.ok) {
            ASSERT_TRUE(out.ok()) << c.what << ": " << out.error();
            EXPECT_EQ(out->body.size(), http::ANSWER_LIMIT) << c.what;
        } else {
            ASSERT_FALSE(out.ok()) << c.what;
            EXPECT_EQ(out.error(), "the answer is too large") << c.what;
        }
    }
}

TEST(HttpSendBytes, ARedirectIsReturnedUntouched) {
    RawServer elsewhere([](const std::string&) { return RawServer::answer(200, "OK", {"Content-Length: 0"}, ""); });
    RawServer raw([&](const std::string&) {
        return RawServer::answer(302, "Found", {"Location: " + elsewhere.url("/stolen"), "Content-Length: 5"}, "moved");
    });
    auto client = testing::test_client();
    const auto out = http::send(*client, http::Method::Get, raw.url("/x"), "secret-token", std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->status, 302);
    EXPECT_EQ(out->headers.get("location"), elsewhere.url("/stolen"));
    EXPECT_EQ(body_text(*out), "moved");
    EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST(HttpSendBytes, HeadersCompareWithoutCaseAndRepeatsAreKept) {
    RawServer raw([](const std::string&) {
        return RawServer::answer(200, "OK", {"Set-Cookie: a=1", "set-cookie: b=2", "X-One:  padded  ", "Content-Length: 2"},
                                 "ok");
    });
    auto client = testing::test_client();
    const auto out = http::send(*client, http::Method::Get, raw.url(), std::nullopt, std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->headers.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_EQ(out->headers.get("x-one"), "padded");
    EXPECT_FALSE(out->headers.get("missing"));
}

TEST(HttpSendFailures, TextsNameTheKindAndNeverTheAddress) {
    const std::string secret = "AIzaSECRETKEY";
    const std::string refused = "http://127.0.0.1:" + std::to_string(standin::closed_port()) + "/v1/token?key=" + secret;
    RawServer hang_up([](const std::string&) { return std::string(); });
    RawServer cut([](const std::string&) { return RawServer::answer(200, "OK", {"Content-Length: 100"}, "short"); });
    auto client = testing::test_client();
    struct Case {
        const char* what;
        std::string url;
        std::optional<std::string_view> bearer;
        std::string want;
    };
    const Case cases[] = {
        {"refused port", refused, std::nullopt, "error sending request for url (the service)"},
        {"closed without answer", hang_up.url("/?key=" + secret), std::nullopt,
         "error sending request for url (the service)"},
        {"body cut short", cut.url("/?key=" + secret), std::nullopt,
         "request or response body error for url (the service)"},
        {"control character in token", refused, std::string_view("a\r\nX-Evil: 1"),
         "builder error for url (the service)"},
    };
    for (const Case& c : cases) {
        const auto out = http::send(*client, http::Method::Get, c.url, c.bearer, std::nullopt);
        ASSERT_FALSE(out.ok()) << c.what;
        EXPECT_EQ(out.error(), c.want) << c.what;
        EXPECT_EQ(out.error().find(secret), std::string::npos) << c.what;
        EXPECT_EQ(out.error().find("127.0.0.1"), std::string::npos) << c.what;
    }
}

TEST_F(HttpSend, TimeOutsAndDroppedConnectionsAreFailures) {
    auto impatient = testing::test_client({}, std::chrono::milliseconds(300));
    standin_.add_fault("GET", "/slow", 1, Fault::after(std::chrono::milliseconds(1500)));
    standin_.add_fault("GET", "/drop", 1, Fault::drop());
    const auto slow = http::send(*impatient, http::Method::Get, standin_.base_url() + "/slow", std::nullopt, std::nullopt);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error(), "error sending request for url (the service)");
    const auto drop = http::send(*client_, http::Method::Get, standin_.base_url() + "/drop", std::nullopt, std::nullopt);
    ASSERT_FALSE(drop.ok());
    EXPECT_EQ(drop.error(), "request or response body error for url (the service)");
    // The client is still good afterwards.
    EXPECT_TRUE(http::send(*client_, http::Method::Get, standin_.base_url() + "/ok", std::nullopt, std::nullopt).ok());
}

TEST_F(HttpSend, ConcurrentRequestsShareTheClient) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto out = http::send(*client_, http::Method::Get,
                                            standin_.base_url() + "/t" + std::to_string(t), std::nullopt, std::nullopt);
                if (out.ok() && out->status == 404) ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    EXPECT_LE(standin_.connections_accepted(), static_cast<std::size_t>(kThreads));
}

TEST_F(HttpSend, AnAbandonedRequestNeverCallsBack) {
    standin_.add_fault("GET", "/slow", 1, Fault::after(std::chrono::milliseconds(500)));
    std::atomic<int> calls{0};
    http::Request request;
    request.url = standin_.base_url() + "/slow";
    auto pending = client_->start(request, [&](http::Outcome) { ++calls; });
    pending.cancel();
    // A later request on the same client completes, so the loop has moved past the cancelled one.
    const auto after = http::send(*client_, http::Method::Get, standin_.base_url() + "/next", std::nullopt, std::nullopt);
    EXPECT_TRUE(after.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(calls.load(), 0);
}

TEST(HttpClientLifetime, RequestsStillRunningEndWhenTheClientGoes) {
    standin::StandIn standin;
    standin.add_fault("GET", "/slow", 1, Fault::after(std::chrono::milliseconds(800)));
    auto client = testing::test_client();
    std::promise<http::Outcome> done;
    http::Request request;
    request.url = standin.base_url() + "/slow";
    client->start(request, [&](http::Outcome o) { done.set_value(std::move(o)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.reset();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const auto out = future.get();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "error sending request for url (the service)");
}

class HttpsSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new standin::TestCa();
        other_ca_ = new standin::TestCa("Some Other CA");
        good_ = new standin::ServerCert(ca_->issue({}, {"127.0.0.1"}));
        wrong_name_ = new standin::ServerCert(ca_->issue({"other.test"}, {}));
    }
    static void TearDownTestSuite() {
        delete good_;
        delete wrong_name_;
        delete ca_;
        delete other_ca_;
    }
    static std::optional<std::string> get(const standin::ServerCert& cert, const std::string& trusted_pem) {
        standin::Options options;
        options.tls = &cert;
        standin::StandIn server(options);
        auto client = testing::test_client(trusted_pem);
        const auto out = http::send(*client, http::Method::Get, server.key_set_url(), std::nullopt, std::nullopt);
        if (!out.ok()) return out.error();
        EXPECT_EQ(out->status, 200);
        return std::nullopt;
    }
    static inline standin::TestCa* ca_ = nullptr;
    static inline standin::TestCa* other_ca_ = nullptr;
    static inline standin::ServerCert* good_ = nullptr;
    static inline standin::ServerCert* wrong_name_ = nullptr;
};

TEST_F(HttpsSend, OnlyATrustedCertificateForTheAddressPasses) {
    EXPECT_EQ(get(*good_, ca_->cert_pem()), std::nullopt);
    EXPECT_EQ(get(*good_, other_ca_->cert_pem()), "error sending request for url (the service)");
    EXPECT_EQ(get(*wrong_name_, ca_->cert_pem()), "error sending request for url (the service)");
    // The engine's own client trusts only the system store.
    standin::Options options;
    options.tls = good_;
    standin::StandIn server(options);
    auto engine_client = http::Client::create();
    ASSERT_TRUE(engine_client.ok());
    const auto out = http::send(**engine_client, http::Method::Get, server.key_set_url(), std::nullopt, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "error sending request for url (the service)");
}

}  // namespace
}  // namespace orbenvaile::client
