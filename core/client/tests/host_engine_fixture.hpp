// A headless host engine on loopback with a recording listener, a software signer and a memory
// secret store, for tests that drive it from outside.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "orbenvaile/client/engine/host_engine.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/viewer_machine.hpp"
#include "scripted_viewer.hpp"
#include "test_support.hpp"

namespace orbenvaile::client::test {

class KeySigner final : public engine::Signer {
public:
    Bytes public_key() override {
        const auto k = key_.public_key();
        return Bytes(k.begin(), k.end());
    }
    Result<Bytes, model::PlatformError> sign(ByteView message) override {
        const auto s = key_.sign(message);
        return Bytes(s.begin(), s.end());
    }

private:
    crypto::P256PrivateKey key_ = crypto::P256PrivateKey::generate();
};

// Keeps every event; answers approval requests through `on_approval` when one is set.
class HostEvents final : public engine::HostListener {
public:
    void on_event(model::HostEvent event) override {
        std::function<void(const model::ApprovalRequest&)> approve;
        std::function<void(const model::AccountCheck&)> check;
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            approve = on_approval;
            check = on_account;
            changed_.notify_all();
        }
        if (const auto* a = std::get_if<model::HostEvent::ApprovalRequested>(&event.value); a && approve)
            approve(a->request);
        if (const auto* v = std::get_if<model::HostEvent::VerifyAccount>(&event.value); v && check) check(v->check);
    }

    std::vector<model::HostEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    template <class T>
    std::vector<T> of() {
        std::vector<T> out;
        for (const auto& e : all())
            if (const auto* t = std::get_if<T>(&e.value)) out.push_back(*t);
        return out;
    }
    // Waits up to five seconds for an event of kind T.
    template <class T>
    bool wait_for(std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += std::holds_alternative<T>(e.value) ? 1 : 0;
            return n >= count;
        });
    }

    std::function<void(const model::ApprovalRequest&)> on_approval;  // set before the engine starts
    std::function<void(const model::AccountCheck&)> on_account;       // likewise

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<model::HostEvent> events_;
};

struct HostEngineFixture : ::testing::Test {
    std::shared_ptr<KeySigner> signer = std::make_shared<KeySigner>();
    std::shared_ptr<engine::MemorySecretStore> secrets = std::make_shared<engine::MemorySecretStore>();
    std::shared_ptr<HostEvents> events = std::make_shared<HostEvents>();
    std::shared_ptr<engine::HostEngine> host;

    static model::HostOptions loopback_options() {
        model::HostOptions o;
        o.control_address = "127.0.0.1:0";
        o.udp_address = "127.0.0.1:0";
        o.max_viewers = 3;
        o.can_prompt = true;
        o.audio = true;
        return o;
    }

    // Starts a host that lets every asking guest in with control, and that takes every account
    // device as one of this Mac's own.
    void start_host(model::HostOptions options = loopback_options()) {
        std::weak_ptr<engine::HostEngine>* weak = &weak_host_;
        events->on_approval = [weak](const model::ApprovalRequest& r) {
            if (auto h = weak->lock()) h->approve(r.id, true);
        };
        events->on_account = [weak](const model::AccountCheck& c) {
            model::AccountVerdict verdict;
            verdict.device = model::DeviceRecord{c.uid, std::nullopt, c.public_key};
            verdict.known = true;
            verdict.is_owner = true;
            if (auto h = weak->lock()) h->account_verified(c.conn, verdict);
        };
        auto started = engine::HostEngine::start(std::move(options), signer, secrets, events);
        ASSERT_TRUE(started.ok());
        host = std::move(started.value());
        weak_host_ = host;
        host->set_guest_code("abcd-efgh");
    }

    session::ViewerSettings guest_settings(const std::string& code = "abcd-efgh") {
        session::ViewerSettings s;
        s.options.protocol = model::ProtocolVersion::V3;
        s.options.host = "127.0.0.1";
        s.options.control_port = host->control_port();
        s.options.trusted_host_key = signer->public_key();
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", code}};
        s.options.width = 1440;
        s.options.height = 900;
        s.options.audio = true;
        s.options.decoders = {"hevc", "h264"};
        return s;
    }

    // An own device of this Mac's account, version 3, that types `password`.
    session::ViewerSettings own_device_settings() {
        session::ViewerSettings s = guest_settings();
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid-owner", std::nullopt}};
        session::DeviceSigner device;
        device.public_key = device_key_.public_key();
        device.sign = [this](ByteView m) -> Result<std::array<std::uint8_t, 64>, std::string> {
            return device_key_.sign(m);
        };
        s.signer = device;
        return s;
    }

    // Saves the own-devices password record of `password` (at a cheap cost) in the store.
    void save_password(const std::string& password) {
        session::password::Record r;
        r.cost = {8, 1};
        r.salt = Bytes(session::password::kSaltLength, 0x5C);
        r.hash = session::password::hash(password, r.salt, r.cost).value();
        ASSERT_TRUE(secrets->save("password.access", as_bytes(session::password::encode_record(r))).ok());
    }

    // Stops the host and waits until its delivery thread has let the listener go, so that nothing
    // of the test is still running when the next one starts or the process ends.
    void TearDown() override {
        if (!host) return;
        host->stop();
        (void)host->task_for_testing().join_blocking();
        std::weak_ptr<HostEvents> listener = events;
        events.reset();
        EXPECT_TRUE(test::eventually([&] { return listener.expired(); }));
    }

private:
    std::weak_ptr<engine::HostEngine> weak_host_;
    crypto::P256PrivateKey device_key_ = crypto::P256PrivateKey::generate();
};

}  // namespace orbenvaile::client::test
