#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "OrbenvaileEngine/platform/FakeUrlOpener.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace OrbenvaileEngine::platform {
namespace {

using Kind = WebAuthFailure::Kind;

struct Recorder {
    std::vector<WebAuthResult> results;
    WebAuthenticator::Completion completion() {
        return [this](WebAuthResult r) { results.push_back(std::move(r)); };
    }
};

const WebAuthResult cancelled = WebAuthFailure{Kind::cancelled};
const WebAuthResult couldNotOpen = WebAuthFailure{Kind::couldNotOpen};

TEST(WebAuthenticator, OnlyTheAwaitedSchemeResumes) {
    FakeUrlOpener opener;
    BrowserWebAuthenticator auth(opener);
    Recorder r;
    EXPECT_FALSE(auth.deliver("orbenvaile-signin://apple?state=s"));  // nothing waits
    auth.start("https://idp.example/auth?x=1", "com.googleusercontent.apps.123", r.completion());
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].url, "https://idp.example/auth?x=1");
    EXPECT_FALSE(auth.deliver("orbenvaile-signin://apple?state=s"));
    EXPECT_FALSE(auth.deliver("orbenvaile://view/abc"));
    EXPECT_FALSE(auth.deliver("not a url"));
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(auth.deliver("COM.googleusercontent.apps.123:/oauth2redirect?code=c&state=s"));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0], WebAuthResult("COM.googleusercontent.apps.123:/oauth2redirect?code=c&state=s"));
    // Once ended, a second callback is not ours to take, and the opener's late answer is ignored.
    EXPECT_FALSE(auth.deliver("com.googleusercontent.apps.123:/oauth2redirect?code=d"));
    opener.answer(0, false);
    EXPECT_EQ(r.results.size(), 1u);
}

TEST(WebAuthenticator, ANewAttemptCancelsTheOld) {
    FakeUrlOpener opener;
    BrowserWebAuthenticator auth(opener);
    Recorder first, second;
    auth.start("https://a.example/", "orbenvaile-signin", first.completion());
    auth.start("https://b.example/", "orbenvaile-signin", second.completion());
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(first.results[0], cancelled);
    // The first page failing to open says nothing about the second attempt.
    opener.answer(0, false);
    EXPECT_TRUE(second.results.empty());
    EXPECT_TRUE(auth.deliver("orbenvaile-signin://apple?state=b"));
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0], WebAuthResult("orbenvaile-signin://apple?state=b"));
    EXPECT_EQ(first.results.size(), 1u);
}

TEST(WebAuthenticator, OpenerFailureAndCancel) {
    FakeUrlOpener opener;
    BrowserWebAuthenticator auth(opener);
    Recorder r;
    auth.start("https://a.example/", "orbenvaile-signin", r.completion());
    opener.answer(0, true);  // opened: still waiting
    EXPECT_TRUE(r.results.empty());
    auth.start("https://a.example/", "orbenvaile-signin", r.completion());
    opener.answer(1, false);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0], cancelled);
    EXPECT_EQ(r.results[1], couldNotOpen);
    EXPECT_FALSE(auth.awaitedScheme());

    opener.answerAtOnce = false;  // failing inside start itself
    auth.start("https://a.example/", "orbenvaile-signin", r.completion());
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(r.results[2], couldNotOpen);

    opener.answerAtOnce.reset();
    auth.start("https://a.example/", "orbenvaile-signin", r.completion());
    auth.cancel();
    ASSERT_EQ(r.results.size(), 4u);
    EXPECT_EQ(r.results[3], cancelled);
    auth.cancel();  // nothing left to cancel
    EXPECT_EQ(r.results.size(), 4u);
}

// A page of someone else's may open an address of our scheme while the person signs in: it is
// dropped and logged, and the person's own answer still completes the sign-in.
TEST(WebAuthenticator, ACallbackOfAnotherStateIsDroppedAndTheAttemptKeepsWaiting) {
    FakeUrlOpener opener;
    dispatch::RecordingLogSink log;
    BrowserWebAuthenticator auth(opener, log);
    Recorder r;
    auth.start("https://idp.example/auth?client_id=c&state=s%2B1&x=1", "com.example.app", r.completion());
    for (const char* foreign : {"com.example.app:/cb?code=evil&state=other", "com.example.app:/cb?code=evil",
                                "com.example.app:/cb?code=evil&state=", "com.example.app:/cb#state=s%2B1"}) {
        SCOPED_TRACE(foreign);
        EXPECT_TRUE(auth.deliver(foreign));
        EXPECT_TRUE(r.results.empty());
        EXPECT_EQ(auth.awaitedScheme(), "com.example.app");
    }
    EXPECT_TRUE(log.contains("sign-in callback of another attempt ignored"));
    EXPECT_FALSE(log.contains("evil"));
    EXPECT_TRUE(auth.deliver("com.example.app:/cb?code=good&state=s%2b1"));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0], WebAuthResult("com.example.app:/cb?code=good&state=s%2b1"));
}

TEST(WebAuthenticator, QueryItem) {
    EXPECT_EQ(queryItem("a:/b?x=1&state=a%20b&y", "state"), "a b");
    EXPECT_EQ(queryItem("a:/b?state=1&state=2", "state"), "1");
    EXPECT_FALSE(queryItem("a:/b?state=", "state"));
    EXPECT_FALSE(queryItem("a:/b?state", "state"));
    EXPECT_FALSE(queryItem("a:/b#?state=1", "state"));
    EXPECT_FALSE(queryItem("a:/b", "state"));
}

TEST(WebAuthenticator, SchemeOf) {
    EXPECT_EQ(schemeOf("Orbenvaile-Signin://apple"), "orbenvaile-signin");
    EXPECT_EQ(schemeOf("com.example.app:/cb"), "com.example.app");
    EXPECT_FALSE(schemeOf(":x"));
    EXPECT_FALSE(schemeOf("1abc:x"));
    EXPECT_FALSE(schemeOf("no scheme"));
    EXPECT_FALSE(schemeOf("a b:c"));
}

// Runs `opener.open(url)` on a main loop and answers what it reported.
bool openWith(const std::string& program, const std::string& url) {
    dispatch::MainLoop loop;
    XdgOpener opener(loop, program);
    std::optional<bool> opened;
    loop.post([&] {
        opener.open(url, [&](bool ok) {
            opened = ok;
            loop.quit();
        });
    });
    auto guard = loop.after(20'000'000, [&] { loop.quit(); });
    loop.run();
    EXPECT_TRUE(opened.has_value()) << "no answer within 20 s";
    return opened.value_or(false);
}

TEST(XdgOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
    TempFolder dir("xdg-open");
    const auto script = dir.path() / "xdg-open";
    const auto seen = dir.path() / "seen";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << seen.string() << "'\nexit 0\n";
    ::chmod(script.c_str(), 0700);
    const std::string url = "https://idp.example/auth?a=1&b=$(touch " + (dir.path() / "pwned").string() + ");c";
    EXPECT_TRUE(openWith(script.string(), url));
    std::ifstream in(seen);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, url);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(XdgOpener, FailingOrMissingProgramIsNotOpened) {
    TempFolder dir("xdg-open");
    const auto script = dir.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
    ::chmod(script.c_str(), 0700);
    EXPECT_FALSE(openWith(script.string(), "https://a.example/"));
    EXPECT_FALSE(openWith((dir.path() / "missing").string(), "https://a.example/"));
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
