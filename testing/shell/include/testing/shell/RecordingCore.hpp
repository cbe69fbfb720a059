// An idle facade that also records the host-side calls the shell's tests look for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/shell/IdleCore.hpp"

namespace testing::shell {

class RecordingCore final : public IdleCore {
public:
    std::vector<std::string> calls;
    // Each hold of remote input and its end, apart: every request window holds it.
    std::vector<std::string> holds;
    // What a link names, in place of the core's own lists; none: the core answers.
    std::optional<Orbenvaile::LinkProposal> linkAnswer;

    Async<> respondToApproval(std::string id, Orbenvaile::ConsentAnswer answer, bool remember) override {
        const char* names[] = {"decline", "allowView", "allowControl"};
        calls.push_back("respond " + id + " " + names[static_cast<int>(answer)] + (remember ? " remember" : ""));
        return done();
    }
    Async<> takeBackControl() override {
        calls.push_back("takeBackControl");
        return done();
    }
    void hangUp() override { calls.push_back("hangUp"); }
    Async<std::optional<Orbenvaile::LinkProposal>> open(std::string link) override {
        if (linkAnswer) co_return linkAnswer;
        co_return co_await IdleCore::open(std::move(link));
    }
    Async<> setMayControl(std::string watcher, bool allowed) override {
        calls.push_back((allowed ? "setMayControl " : "setViewOnly ") + watcher);
        return done();
    }
    Async<> acceptInvite(std::string teamID) override {
        calls.push_back("acceptInvite " + teamID);
        return done();
    }
    void holdRemoteInput(bool held) override { holds.push_back(held ? "holdRemoteInput(on)" : "holdRemoteInput(off)"); }
    void releaseRemoteHeld() override {
        holds.push_back("releaseRemoteHeld");
        if (onReleaseRemoteHeld) onReleaseRemoteHeld();
    }
    // What letting go of the controllers' held input does, where a test has a controller.
    std::function<void()> onReleaseRemoteHeld;
};

}  // namespace testing::shell
