#include <charconv>

#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/ViewerNames.hpp"

namespace Orbenvaile::live {

namespace {
constexpr std::string_view promptPrefix = "approval-";
}  // namespace

std::optional<std::uint64_t> LiveHost::parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

IncomingCall LiveHost::prompt(const ApprovalRequest& r) const {
    IncomingCall call;
    call.id = std::string(promptPrefix) + std::to_string(r.id);
    call.caller.id = r.account ? r.account->uid : "guest-" + std::to_string(r.id);
    call.caller.name = r.name;
    // Without a verified e-mail the engine names an account by its id; the person knows it by
    // the People list's name.
    if (r.account && !r.account->email && !r.guest) call.caller.name = accountName(r.account->uid, teamNameOf(r.account->uid));
    if (r.account) {
        call.caller.email = r.account->email;
        call.caller.uid = r.account->uid;
    }
    call.caller.isOnline = true;
    call.kind = r.guest ? IncomingKind::guest : IncomingKind::screenRequest;
    call.canGrantControl = canControl;
    call.canRemember = r.account && !r.account->owner && !r.guest;
    if (r.account && deps_.account) {
        try {
            call.isRemembered = deps_.account->isAllowedClient(r.account->deviceId);
        } catch (const std::exception&) {
            call.isRemembered = false;
        }
    }
    call.fromBrowser = r.browser;
    return call;
}

std::optional<std::string> LiveHost::teamNameOf(const std::string& uid) const {
    return deps_.teamName ? deps_.teamName(uid) : std::nullopt;
}

void LiveHost::presentApproval(const ApprovalRequest& r) {
    IncomingCall call = prompt(r);
    log(std::string("asking about ") + (r.guest ? "guest" : "account") + " viewer " + std::to_string(r.id) +
        " from " + r.address);
    if (deps_.emit) deps_.emit(events::IncomingCallOffered{std::move(call)});
    if (deps_.playSound) deps_.playSound("Glass");
}

void LiveHost::respondToApproval(const std::string& id, ConsentAnswer answer, bool remember,
                                 std::function<void()> done) {
    auto ended = [&] {
        if (deps_.emit) deps_.emit(events::IncomingCallEnded{id});
    };
    std::optional<std::uint64_t> number;
    if (std::string_view(id).substr(0, promptPrefix.size()) == promptPrefix) {
        number = parseNumber(std::string_view(id).substr(promptPrefix.size()));
    }
    const auto it = number ? approvals.find(*number) : approvals.end();
    if (!number || it == approvals.end() || !engine_) {
        ended();
        if (done) done();
        return;
    }
    const ApprovalRequest request = it->second;
    ended();
    if (answer == ConsentAnswer::decline) {
        engine_->deny(*number);
        log("viewer " + std::to_string(*number) + ": declined");
        if (done) done();
        return;
    }
    const bool control = answer == ConsentAnswer::allowControl && canControl;
    engine_->approve(*number, control);
    log("viewer " + std::to_string(*number) + ": allowed to " + (control ? "control" : "view"));
    if (!remember || !request.account || request.guest) {
        if (done) done();
        return;
    }
    if (deps_.account) {
        try {
            deps_.account->addAllowedClient(
                {request.account->deviceId, request.account->uid, request.account->email, deps_.clock.wallMs(), {}});
        } catch (const std::exception&) {
        }
    }
    reloadAllowedPeople(std::move(done));
}

void LiveHost::removeAllowedClient(const std::string& deviceId) {
    if (deps_.account) deps_.account->removeAllowedClient(deviceId);
}

void LiveHost::reloadAllowedPeople(std::function<void()> done) {
    auto finish = [this, alive = owner_.ref(), done = std::move(done)](std::pair<bool, bool> flags) {
        if (!alive) return;
        snapshot.hasOwnDevicesPassword = flags.first;
        snapshot.hasCurtainPassword = flags.second;
        std::vector<AllowedPerson> people;
        if (deps_.account) {
            std::vector<AllowedClientRecord> records;
            try {
                records = deps_.account->allowedClients();
            } catch (const std::exception&) {
            }
            for (const auto& r : records) {
                AllowedPerson p{r.id, r.email.value_or(r.uid), std::nullopt};
                if (r.lastUsedAtMs) p.lastUsed = WallTime(std::chrono::milliseconds(*r.lastUsedAtMs));
                people.push_back(std::move(p));
            }
        }
        snapshot.alwaysAllowed = std::move(people);
        if (engine_ && !relayConfigured()) snapshot.reachability = relayMissing;
        publish();
        if (done) done();
    };
    auto flags = deps_.passwordFlags;
    if (!flags || !deps_.worker) {
        finish(flags ? flags() : std::pair<bool, bool>{false, false});
        return;
    }
    // The secret store blocks: read it off the main executor and come back with the flags.
    deps_.worker->post([flags, finish = std::move(finish), &main = deps_.main]() mutable {
        std::pair<bool, bool> result{false, false};
        try {
            result = flags();
        } catch (const std::exception&) {
        }
        main.post([finish = std::move(finish), result]() mutable { finish(result); });
    });
}

void LiveHost::hostingWatcherAction(const std::string& id) {
    const auto session = parseNumber(id);
    if (!session || !engine_) return;
    engine_->closeViewer(*session, stoppedByPerson);
}

void LiveHost::closeAllViewers(const std::string& reason) {
    if (!engine_) return;
    std::vector<std::uint64_t> sessions;
    for (const auto& [session, viewer] : hosted) sessions.push_back(session);
    // The viewers leave `hosted` through the engine's events, not here.
    for (const auto session : sessions) engine_->closeViewer(session, reason);
}

}  // namespace Orbenvaile::live
