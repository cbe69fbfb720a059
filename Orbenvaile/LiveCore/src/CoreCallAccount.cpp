#include "Orbenvaile/LiveCore/CoreCallAccount.hpp"

#include "Orbenvaile/LiveCore/CoreAccountService.hpp"
#include "orbenvaile/client/engine/account/task.hpp"
#include "orbenvaile/client/push/push.hpp"

namespace Orbenvaile::live {

namespace model = orbenvaile::model;
namespace account = orbenvaile::client::engine::account;
namespace oe = ::OrbenvaileEngine;

namespace {

template <class T>
T take(orbenvaile::Result<T, model::AccountError> outcome) {
    if (!outcome.ok()) throw accountFailure(outcome.error());
    return std::move(outcome).value();
}

model::CallHistoryRecord toModel(const oe::CallHistoryRecord& r) {
    return {r.id,
            r.direction == oe::CallDirection::outgoing ? model::CallDirection::Outgoing : model::CallDirection::Incoming,
            r.peer, r.access, r.address, r.startedAtMs, r.endedAtMs, r.path, r.width, r.height, r.frameRate, r.audio,
            r.microphone, r.control, r.megabytes, r.endReason};
}

oe::CallHistoryRecord fromModel(const model::CallHistoryRecord& r) {
    oe::CallHistoryRecord out;
    out.id = r.id;
    out.direction = r.direction == model::CallDirection::Outgoing ? oe::CallDirection::outgoing
                                                                  : oe::CallDirection::incoming;
    out.peer = r.peer;
    out.access = r.access;
    out.address = r.address;
    out.startedAtMs = r.started_at_ms;
    out.endedAtMs = r.ended_at_ms;
    out.path = r.path;
    out.width = r.width;
    out.height = r.height;
    out.frameRate = r.frame_rate;
    out.audio = r.audio;
    out.microphone = r.microphone;
    out.control = r.control;
    out.megabytes = r.megabytes;
    out.endReason = r.end_reason;
    return out;
}

dispatch::Async<std::uint32_t> awaitRing(dispatch::Deferred<std::uint32_t>::Waiting waiting) {
    co_return co_await waiting;
}

}  // namespace

void CoreCallAccount::addCall(const oe::CallHistoryRecord& record) { (void)take(engine_.add_call(toModel(record))); }

std::vector<oe::CallHistoryRecord> CoreCallAccount::calls() {
    std::vector<oe::CallHistoryRecord> out;
    for (const auto& r : take(engine_.calls())) out.push_back(fromModel(r));
    return out;
}

dispatch::Async<std::uint32_t> CoreCallAccount::requestRing(std::string pushURL, std::vector<std::string> uids,
                                                            std::string callID) {
    dispatch::Deferred<std::uint32_t> answer;
    auto waiting = answer.wait();
    worker_.post([main = &main_, state = engine_.state(), answer = std::move(answer), pushURL = std::move(pushURL),
                  uids = std::move(uids), callID = std::move(callID)]() mutable {
        std::optional<std::uint32_t> sent;
        std::exception_ptr failure;
        try {
            sent = take(account::run_task<std::uint32_t>(
                "account::request_ring_task",
                std::function<account::Outcome<std::uint32_t>()>([state, pushURL, uids, callID] {
                    return account::request_ring_task(state, pushURL, uids, callID);
                })));
        } catch (...) {
            failure = std::current_exception();
        }
        main->post([answer = std::move(answer), sent, failure]() mutable {
            if (failure)
                answer.fail(failure);
            else
                answer.resolve(*sent);
        });
    });
    return awaitRing(std::move(waiting));
}

}  // namespace Orbenvaile::live
