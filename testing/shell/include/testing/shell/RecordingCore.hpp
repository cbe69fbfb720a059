// The facade of this build that also records the host-side calls the shell's tests look for.
#pragma once

#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/LiveCore.hpp"

namespace testing::shell {

class RecordingCore final : public Orbenvaile::LiveCore {
public:
    RecordingCore() : LiveCore("this-device") {}
    std::vector<std::string> calls;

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

private:
    static Async<> done() { co_return; }
};

}  // namespace testing::shell
