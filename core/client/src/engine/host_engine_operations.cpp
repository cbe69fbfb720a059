// The host engine's operations on admission and policy. Each locks the engine's state, takes one
// machine step at the engine time, releases the lock and wakes the task.
#include <algorithm>

#include "host_shared.hpp"
#include "orbenvaile/client/engine/host_engine.hpp"
#include "orbenvaile/client/engine/own_devices_password.hpp"

namespace orbenvaile::client::engine {

template <class Step>
void HostEngine::step(Step&& step) {
    {
        std::lock_guard lock(shared_->mutex);
        step(shared_->machine, shared_->now_us());
    }
    shared_->signal();
}

void HostEngine::account_verified(std::uint64_t conn, model::AccountVerdict verdict) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.finish_account_check(conn, std::move(verdict), now); });
}

void HostEngine::account_refused(std::uint64_t conn, model::AccountRefusal refusal) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.finish_account_check(conn, refusal, now); });
}

void HostEngine::approve(std::uint64_t id, bool allow_control) {
    const bool control = allow_control && !calls_only_;  // a calls-only host never grants control
    step([&](session::HostMachine& m, std::uint64_t now) {
        m.finish_approval(id, model::ApprovalOutcome::Allowed, control, now);
    });
}

void HostEngine::deny(std::uint64_t id) {
    step([&](session::HostMachine& m, std::uint64_t now) {
        m.finish_approval(id, model::ApprovalOutcome::Denied, false, now);
    });
}

void HostEngine::set_policy(model::HostPolicy policy) {
    // A calls-only host never keeps unattended access or input injection.
    policy.unattended = policy.unattended && !calls_only_;
    policy.can_inject_input = policy.can_inject_input && !calls_only_;
    step([&](session::HostMachine& m, std::uint64_t) { m.set_policy(policy); });
}

void HostEngine::set_guest_code(std::optional<std::string> code) {
    if (code && code->size() < 8) code.reset();
    step([&](session::HostMachine& m, std::uint64_t) { m.set_guest_code(std::move(code)); });
}

void HostEngine::set_invitations(std::vector<Bytes> invitations) {
    std::erase_if(invitations, [](const Bytes& i) { return i.size() < 16; });
    step([&](session::HostMachine& m, std::uint64_t) { m.set_invitations(std::move(invitations)); });
}

void HostEngine::set_can_prompt(bool on) {
    step([&](session::HostMachine& m, std::uint64_t) { m.set_can_prompt(on); });
}

void HostEngine::set_do_not_disturb(bool on) {
    step([&](session::HostMachine& m, std::uint64_t) { m.set_do_not_disturb(on); });
}

void HostEngine::set_account_uid(std::optional<std::string> uid) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->account_uid = std::move(uid);
    }
    shared_->signal();
}

Status<model::EngineError> HostEngine::reload_password() {
    // The store is the application's: read without the lock, then swapped in under it.
    auto record = load_own_devices_password(*secrets_);
    if (!record.ok()) return Err(std::move(record.error()));
    step([&](session::HostMachine& m, std::uint64_t) { m.set_password_record(std::move(record.value())); });
    return Ok{};
}

bool HostEngine::ring_answered_elsewhere(std::uint64_t id) {
    std::lock_guard lock(shared_->mutex);
    const auto& answered = shared_->machine.answered_elsewhere();
    return std::find(answered.begin(), answered.end(), id) != answered.end();
}

}  // namespace orbenvaile::client::engine
