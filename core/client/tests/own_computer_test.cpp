// One's own other computer, opened for the first time over loopback: both computers signed in to
// the stand-in identity service as the same account; the viewer proves it with the ID token the
// service handed it, the host's account engine checks it, and then the clipboard goes both ways
// and the host's displays reach the viewer.
#include <gtest/gtest.h>

#include <chrono>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "account/account_fixture.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "viewer_engine_fixture.hpp"

namespace orbenvaile::client::test {
namespace {

namespace account = engine::account;

// One computer's account engine against the stand-in, on the real clock.
struct Computer {
    OrbenvaileEngine::platform::TempFolder folder{"own-computer"};
    std::shared_ptr<engine::MemorySecretStore> secrets = std::make_shared<engine::MemorySecretStore>();
    std::optional<account::AccountEngine> engine;

    explicit Computer(const standin::StandIn& standin) {
        model::BackendSettings s;
        s.project_id = standin.options().project_id;
        s.project_number = standin.options().project_number;
        s.api_key = standin.options().api_key;
        const std::string base = standin.base_url();
        s.endpoints = model::EndpointOverrides{base, base, base, base + "/auth", base + "/token", standin.key_set_url()};
        auto made = account::AccountEngine::create(s, secrets, (folder.path() / "store").string());
        EXPECT_TRUE(made.ok());
        if (made.ok()) engine.emplace(std::move(made).value());
    }
    std::shared_ptr<account::AccountEngineState> state() { return engine->state(); }
};

std::string text_of(std::size_t bytes, char fill) { return std::string(bytes, fill); }

class OwnComputerTest : public ViewerEngineFixture {
protected:
    standin::StandIn standin_;
    const standin::User ann_{"u-ann", "ann@example.com", "Ann", true};

    void SetUp() override { standin_.add_provider_token("apple.com", "ann-provider-token", ann_); }

    static bool signed_in(Computer& c) {
        auto s = c.state();
        auto in = account::run_task<model::AccountInfo>(
            "account::sign_in_task",
            [=] { return account::sign_in_task(s, model::SignInMethod::Apple, "ann-provider-token", std::nullopt); });
        return in.ok() && in.value().uid == "u-ann";
    }
};

TEST_F(OwnComputerTest, OpensWithItsTokenThenSharesTheClipboardBothWaysAndListsTheDisplays) {
    Computer desk(standin_);
    Computer laptop(standin_);
    ASSERT_TRUE(desk.engine && laptop.engine);
    ASSERT_TRUE(signed_in(desk));
    ASSERT_TRUE(signed_in(laptop));
    // The desk has read its directory since it signed in, as the program does.
    {
        auto s = desk.state();
        ASSERT_TRUE(account::run_task<model::DirectorySnapshot>("account::snapshot_task", [=] {
                        return account::snapshot_task(s, std::nullopt);
                    }).ok());
    }

    // The desk hosts, holds its own devices to a password, and asks its account engine about every
    // account viewer.
    save_password("open sesame");
    start_host();
    host->set_clipboard_sharing(model::ClipboardSharing::OwnDevices);
    const std::vector<model::DisplayInfo> displays = {{1, 2560, 1440, true}, {2, 1920, 1080, false}};
    host->set_displays(displays);
    std::vector<model::AccountDecision> decisions;
    std::mutex decided;
    std::weak_ptr<engine::HostEngine> weak = host;
    auto desk_state = desk.state();
    events->on_account = [&, weak, desk_state](const model::AccountCheck& c) {
        const auto d = account::verify_account_task(desk_state, c, std::nullopt);
        {
            std::lock_guard lock(decided);
            decisions.push_back(d);
        }
        auto h = weak.lock();
        if (!h) return;
        if (const auto* v = std::get_if<model::AccountDecision::Verified>(&d.value))
            h->account_verified(c.conn, v->verdict);
        else
            h->account_refused(c.conn, std::get<model::AccountDecision::Refused>(d.value).refusal);
    };

    // The laptop's first connection carries its ID token.
    auto laptop_state = laptop.state();
    const auto token =
        account::run_task<std::string>("account::id_token_task", [=] { return account::id_token_task(laptop_state); });
    ASSERT_TRUE(token.ok());
    model::ViewerOptions o = account_options(model::ProtocolVersion::Ov1);
    o.credential = model::ViewerCredential{model::ViewerCredential::Account{"u-ann", token.value()}};
    o.clipboard = true;
    o.control_status = true;
    viewer_events->on_each = [](engine::ViewerEngine& v, const model::ViewerEvent& e) {
        if (std::holds_alternative<model::ViewerEvent::PasswordNeeded>(e.value)) v.provide_password("open sesame");
    };
    connect(o);
    ASSERT_TRUE(viewer_events->wait_state("streaming")) << ::testing::PrintToString(viewer_events->states());
    {
        std::lock_guard lock(decided);
        ASSERT_EQ(decisions.size(), 1u);
        const auto* v = std::get_if<model::AccountDecision::Verified>(&decisions[0].value);
        ASSERT_TRUE(v) << "the desk refused its own account";
        EXPECT_TRUE(v->verdict.is_owner);
        EXPECT_EQ(v->verdict.device.verified_email, std::optional<std::string>("ann@example.com"));
    }
    const auto session = host_session();
    ASSERT_TRUE(session);
    EXPECT_TRUE(events->of<model::HostEvent::ViewerReady>()[0].viewer.is_owner);

    // The host's displays are listed at the viewer, from its welcome.
    EXPECT_TRUE(viewer_events->wait([&](const auto& all) {
        for (const auto& e : all)
            if (const auto* d = std::get_if<model::ViewerEvent::Displays>(&e.value); d && d->displays == displays)
                return true;
        return false;
    }));

    // Text copied at the desk reaches the laptop, and the other way; the largest text a clipboard
    // message carries (256 KiB) goes too, a 2 MB one does not.
    const auto viewer_got = [&](const std::string& text) {
        return viewer_events->wait([&](const auto& all) {
            for (const auto& e : all)
                if (const auto* c = std::get_if<model::ViewerEvent::Clipboard>(&e.value); c && c->text == text)
                    return true;
            return false;
        });
    };
    const auto host_got = [&](const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& c : events->of<model::HostEvent::Clipboard>())
                if (c.session == *session && c.text == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    host->share_clipboard("copied at the desk");
    EXPECT_TRUE(viewer_got("copied at the desk"));
    viewer->send_clipboard("copied on the laptop");
    EXPECT_TRUE(host_got("copied on the laptop"));
    const std::string largest = text_of(262'144, 'a');
    host->share_clipboard(largest);
    EXPECT_TRUE(viewer_got(largest));
    viewer->send_clipboard(text_of(262'144, 'b'));
    EXPECT_TRUE(host_got(text_of(262'144, 'b')));

    const std::string two_mb = text_of(2 * 1024 * 1024, 'c');
    host->share_clipboard(two_mb);
    viewer->send_clipboard(two_mb);
    host->share_clipboard("after the large one");
    viewer->send_clipboard("after the large one, back");
    EXPECT_TRUE(viewer_got("after the large one"));
    EXPECT_TRUE(host_got("after the large one, back"));
    for (const auto& c : viewer_events->of<model::ViewerEvent::Clipboard>()) EXPECT_NE(c.text.size(), two_mb.size());
    for (const auto& c : events->of<model::HostEvent::Clipboard>()) EXPECT_NE(c.text.size(), two_mb.size());
    std::printf("own computer opened with its ID token; displays listed: %zu; clipboard both ways up to %zu bytes; "
                "a %zu-byte text is not shared\n",
                displays.size(), largest.size(), two_mb.size());
}

}  // namespace
}  // namespace orbenvaile::client::test
