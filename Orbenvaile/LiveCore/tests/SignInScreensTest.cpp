// The sign-in screen as a person sees it with the backend settings that change it: the notice the
// account side starts with, and the line a sign-in button leaves when it opens no page. Drawn on
// an Xvfb of the test's own; the pictures are kept under the build folder's screenshots.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "AccountFixture.hpp"
#include "AsyncRun.hpp"
#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"
#include "Orbenvaile/main_window/LoginView.hpp"
#include "OrbenvaileEngine/platform/FakeUrlOpener.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile {
namespace {

namespace platform = OrbenvaileEngine::platform;

class SignInScreens : public ::testing::shell::XvfbWindowTest {};

std::optional<std::string> labelText(const QWidget& view, const char* name) {
    const auto* label = view.findChild<QLabel*>(name);
    if (label == nullptr || label->isHidden()) return std::nullopt;
    return label->text().toStdString();
}

TEST_F(SignInScreens, WhatTheNoticeAndTheButtonsSayForTheBackendSettings) {
    const std::string backend = R"("ProjectID":"p","ProjectNumber":"1","FirebaseAPIKey":"k")";
    const std::string google = R"("GoogleClientID":"g.apps")";
    const std::string page = R"("AppleRedirectURI":"https://signin.example.org/signin/apple/return")";
    const std::string appleOnly = "Google sign-in is not available in this build yet; Sign in with Apple is.";
    const struct {
        const char* shot;
        std::string settings;
        std::optional<std::string> notice;
        const char* press;  // the button pressed
        std::optional<std::string> failure;
        std::size_t pagesOpened;
    } rows[] = {
        {"sign-in-no-backend", "{}", "Sign-in is not set up in this build of Orbenvaile yet.", "apple.logo",
         "Sign-in is not set up in this build of Orbenvaile yet.", 0},
        {"sign-in-no-backend-google-pressed", "{}", "Sign-in is not set up in this build of Orbenvaile yet.",
         "g.circle.fill", "Google sign-in is not available in this build yet.", 0},
        {"sign-in-backend-without-google", "{" + backend + "," + page + "}", appleOnly, "g.circle.fill",
         "Google sign-in is not available in this build yet.", 0},
        {"sign-in-backend-without-google-apple-pressed", "{" + backend + "," + page + "}", appleOnly, "apple.logo",
         std::nullopt, 1},
        {"sign-in-apple-without-return-page", "{" + backend + "," + google + "}", std::nullopt, "apple.logo",
         "Sign in with Apple is not available in this build yet.", 0},
        // Neither way can sign in: not set up, as without a backend.
        {"sign-in-backend-alone", "{" + backend + "}", "Sign-in is not set up in this build of Orbenvaile yet.",
         "apple.logo", "Sign-in is not set up in this build of Orbenvaile yet.", 0},
        {"sign-in-backend-alone-google-pressed", "{" + backend + "}",
         "Sign-in is not set up in this build of Orbenvaile yet.", "g.circle.fill",
         "Google sign-in is not available in this build yet.", 0},
        {"sign-in-backend-with-google-google-pressed", "{" + backend + "," + page + "," + google + "}", std::nullopt,
         "g.circle.fill", std::nullopt, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shot);
        const LiveConfig config = LiveConfig::parse(row.settings);
        testing::AccountFixture account(config);
        account.await(account.account->start());
        const SessionSnapshot session = account.session();

        platform::FakeUrlOpener opener;
        platform::BrowserWebAuthenticator web{opener};
        LiveSignInSheets sheets(
            web, [] { return LiveSignInSheets::GoogleStart{"https://accounts.example/o/oauth2/auth", "g.apps"}; },
            LiveSignInSheets::Providers::of(config));
        std::shared_ptr<testing::Outcome<SignInCredential>> pressed;
        main_window::LoginView before(main_window::loginScreen(session, std::nullopt));
        before.onSignIn = [&](SignInProvider provider) {
            pressed = testing::start(provider == SignInProvider::apple ? sheets.signInWithApple()
                                                                       : sheets.signInWithGoogle());
        };
        auto* button = before.findChild<QPushButton*>(row.press);
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(pressed);
        EXPECT_EQ(opener.opened.size(), row.pagesOpened);

        // The failure line shows what the press ended with, as the application model reports it.
        std::optional<std::string> failure;
        if (pressed->error && pressed->error->kind() != CoreError::Kind::cancelled) failure = pressed->error->message();
        main_window::LoginView after(main_window::loginScreen(session, failure));
        ::testing::shell::screenshot(after, ORBENVAILE_SCREENSHOTS, row.shot);
        EXPECT_EQ(labelText(after, "notice"), row.notice);
        EXPECT_EQ(labelText(after, "failure"), row.failure);
    }
}

}  // namespace
}  // namespace Orbenvaile
