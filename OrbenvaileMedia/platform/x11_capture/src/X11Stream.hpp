// One capture stream: its own X connection and thread, a beat at the frame rate, damage and
// RandR events, samples posted onto the capture's queues (at most five waiting).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "AudioFanOut.hpp"
#include "Grabber.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "XConnection.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace OrbenvaileMedia::x11 {

class X11Stream final : public ScreenStream, public std::enable_shared_from_this<X11Stream> {
public:
    static constexpr int queueDepth = 5;

    // Opens the connection and reads the output; throws ScreenSourceError.
    X11Stream(const std::string& display, std::uint32_t output, const ContentFilter& filter,
              const StreamConfiguration& configuration, ScreenStreamOutput output_,
              std::shared_ptr<AudioFanOut> audio);
    ~X11Stream() override;

    // Starts the beat and the sound; throws ScreenSourceError.
    void start();

    void updateConfiguration(const StreamConfiguration& configuration) override;
    void updateFilter(const ContentFilter& filter) override;
    void stop() override;

private:
    void beat();
    // Tells the capture of a mode it has not been told of; false when the stream failed.
    bool tellMode();
    void readEvents();
    void syncWindowDamage();
    void fail(StreamStop::Kind kind, const std::string& error);
    void halt();
    dispatch::Micros interval() const;

    const std::uint32_t outputId_;
    ScreenStreamOutput output_;
    std::shared_ptr<AudioFanOut> audio_;
    std::optional<int> audioListener_;

    // Touched only on the stream's executor (or before start).
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<Grabber> grabber_;
    StreamConfiguration configuration_;
    VideoSize mode_;                      // the output's, as last read
    std::optional<VideoSize> toldMode_;   // the one the capture was last told of
    Damage rootDamage_ = 0;
    std::map<Window, Damage> windowDamage_;
    int damageEvent_ = 0;
    int randrEvent_ = 0;
    bool damaged_ = true;
    bool geometryChanged_ = false;
    bool sentPicture_ = false;
    int pointerX_ = -1;
    int pointerY_ = -1;
    bool halted_ = false;
    dispatch::Timer timer_;

    std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);  // posted, not yet handled
    std::mutex stopMutex_;
    bool stopped_ = false;         // guarded by stopMutex_
    std::unique_ptr<dispatch::SerialExecutor> executor_;
};

}  // namespace OrbenvaileMedia::x11
