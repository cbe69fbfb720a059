// A screen source for tests: scripted displays, content and failures; the test delivers samples
// to a started stream, which posts them onto the capture's queues as a real source would.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMediaTesting {

class FakeScreenStream final : public OrbenvaileMedia::ScreenStream {
public:
    explicit FakeScreenStream(OrbenvaileMedia::ContentFilter filter, OrbenvaileMedia::StreamConfiguration configuration,
                              OrbenvaileMedia::ScreenStreamOutput output);

    // Scripts.
    std::optional<std::string> failNextUpdate;

    // What it was given.
    std::vector<OrbenvaileMedia::ContentFilter> filters;                 // the first one at start
    std::vector<OrbenvaileMedia::StreamConfiguration> configurations;    // the first one at start
    bool stopped() const;

    // Posts samples onto the capture's queues; false once stopped.
    bool deliver(OrbenvaileMedia::ScreenSample sample);
    bool deliverFrame(dispatch::PixelBufferRef picture, std::int64_t timeUs);
    bool deliverIdle();
    bool deliverAudio(OrbenvaileMedia::AudioSample sample);
    // The display's mode changes under the stream, which tells its capture as a back-end does
    // before the first picture of it; the configuration it takes from then on is added to
    // `configurations`. Gives that configuration, none when the stream keeps its own.
    std::optional<OrbenvaileMedia::StreamConfiguration> changeMode(OrbenvaileMedia::VideoSize mode);
    // The platform stops the stream by itself.
    void stopByPlatform(const std::string& error,
                        OrbenvaileMedia::StreamStop::Kind kind = OrbenvaileMedia::StreamStop::Kind::displayGone);

    void updateConfiguration(const OrbenvaileMedia::StreamConfiguration& configuration) override;
    void updateFilter(const OrbenvaileMedia::ContentFilter& filter) override;
    void stop() override;

private:
    void throwScriptedFailure();  // with mutex_ held

    mutable std::mutex mutex_;
    OrbenvaileMedia::ScreenStreamOutput output_;
    bool stopped_ = false;
};

class FakeScreenSource final : public OrbenvaileMedia::ScreenSource {
public:
    // Scripts.
    DisplayList displayList;
    OrbenvaileMedia::ShareableContent shareable;
    std::optional<std::string> contentError;
    std::optional<std::string> startError;

    // What it was given.
    int contentCalls = 0;
    std::vector<std::shared_ptr<FakeScreenStream>> streams;  // every stream started
    std::shared_ptr<FakeScreenStream> lastStream() const;

    // A source with one display of this size, the main one, and nothing else on screen.
    static std::unique_ptr<FakeScreenSource> withDisplay(std::uint32_t id, int width, int height);

    DisplayList displays() override;
    OrbenvaileMedia::ShareableContent content() override;
    std::shared_ptr<OrbenvaileMedia::ScreenStream> startStream(const OrbenvaileMedia::ContentFilter& filter,
                                                               const OrbenvaileMedia::StreamConfiguration& configuration,
                                                               OrbenvaileMedia::ScreenStreamOutput output) override;

private:
    mutable std::mutex mutex_;
};

}  // namespace OrbenvaileMediaTesting
