// Capture and encoding for the host side's tests: records each stream's plan and what was done
// to it; a stream's start or move answers at once or when the test says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/HostMedia.hpp"

namespace OrbenvaileLiveTesting {

class FakeHostStream final : public Orbenvaile::live::HostStream {
public:
    using Answer = std::optional<Orbenvaile::live::CaptureStartFailure>;  // none: started
    FakeHostStream(Orbenvaile::live::StreamPlan p, std::optional<Answer> answer)
        : plan(std::move(p)), shown(plan.display), size_{plan.width, plan.height}, answer_(std::move(answer)) {}

    Orbenvaile::live::StreamPlan plan;
    OrbenvaileMedia::CaptureDisplay shown;  // the plan's display, then the last one moved to
    bool started = false;
    int starts = 0;
    bool stopped = false;
    int filterRefreshes = 0;
    std::vector<std::pair<int, int>> resizes;
    std::vector<OrbenvaileMedia::CaptureDisplay> restarts;
    std::function<void(Answer)> pendingStart;  // when it does not answer at once (a restart too)

    OrbenvaileMedia::VideoCodec codec() const override { return plan.codec; }
    std::uint32_t display() const override { return shown.id; }
    OrbenvaileMedia::VideoSize size() const override { return size_; }
    void start(std::function<void(Answer)> done) override {
        started = true;
        ++starts;
        answer(std::move(done));
    }
    void restart(const OrbenvaileMedia::CaptureDisplay& to, OrbenvaileMedia::VideoSize at,
                 std::function<void(Answer)> done) override {
        restarts.push_back(to);
        shown = to;
        size_ = at;
        answer(std::move(done));
    }
    void stop() override { stopped = true; }
    // What later starts and moves answer; none: the test answers through pendingStart.
    void answerWith(std::optional<Answer> answer) { answer_ = std::move(answer); }
    void refreshFilter() override { ++filterRefreshes; }
    void resize(int width, int height) override { resizes.emplace_back(width, height); }

private:
    void answer(std::function<void(Answer)> done) {
        if (answer_) {
            done(*answer_);
        } else {
            pendingStart = std::move(done);
        }
    }

    OrbenvaileMedia::VideoSize size_;
    std::optional<Answer> answer_;
};

class FakeHostMedia final : public Orbenvaile::live::HostMedia {
public:
    bool permission = true;
    bool grantsOnRequest = false;
    int permissionRequests = 0;
    std::vector<OrbenvaileMedia::CaptureDisplay> displayList{{11, 1920, 1080, true}, {12, 1280, 1024, false}};
    // What a start answers at once; unset: the test answers through pendingStart.
    std::optional<FakeHostStream::Answer> startAnswer = FakeHostStream::Answer();
    std::vector<std::shared_ptr<FakeHostStream>> streams;

    bool hasPermission() override { return permission; }
    bool requestPermission() override { return ++permissionRequests, grantsOnRequest; }
    std::vector<OrbenvaileMedia::CaptureDisplay> displays() override { return displayList; }
    std::shared_ptr<Orbenvaile::live::HostStream> open(const Orbenvaile::live::StreamPlan& plan,
                                                       std::shared_ptr<OrbenvaileMedia::HostVideoTransport>) override {
        streams.push_back(std::make_shared<FakeHostStream>(plan, startAnswer));
        return streams.back();
    }
};

}  // namespace OrbenvaileLiveTesting
