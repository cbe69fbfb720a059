// An X server with a graphics card of sixteen outputs: Xorg with the dummy driver, whose first
// output has a monitor, on a free display number, started and awaited within bounded time and
// ended with the test. A monitor can be plugged into another output, and each can be turned off
// and on again, as `xrandr --output X --off` and `--auto` do.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace OrbenvaileMediaTesting {

class DummyCard {
public:
    // Each output's mode.
    static constexpr int width = 1280;
    static constexpr int height = 720;

    // None when Xorg or its dummy driver is not installed or the server did not come up; `why`
    // then says which.
    static std::unique_ptr<DummyCard> start(std::string& why);
    ~DummyCard();
    DummyCard(const DummyCard&) = delete;
    DummyCard& operator=(const DummyCard&) = delete;

    // ":N"
    const std::string& display() const { return display_; }

    // Output `index` shows the first output's mode with its left edge at `x`, the screen grown to
    // hold it; a monitor counts as plugged in there once the server has looked again. Also turns
    // a turned-off output on again. False when the server refuses.
    bool show(int index, int x);
    // The same with a mode of `w` x `h`, made when the server has none of that size.
    bool show(int index, int x, int w, int h);
    // Output `index` shows nothing, its monitor still plugged in.
    bool turnOff(int index);
    // The RandR id of output `index`; 0 when there is none.
    unsigned long output(int index) const;
    // A window of one colour (0xRRGGBB) over the whole output whose left edge is at `x`, raised
    // over everything there; painted again in another colour when there is one already. False
    // when the server cannot be reached.
    bool paint(int x, unsigned long rgb);
    // The same over an output of `w` x `h`.
    bool paint(int x, unsigned long rgb, int w, int h);
    // The painted windows go, showing what is under them.
    void unpaint();

private:
    DummyCard();
    bool startOn(const std::filesystem::path& xorg, int number);
    void stop();

    struct Painter;
    std::unique_ptr<Painter> painter_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string display_;
    bool keepLog_ = false;
};

}  // namespace OrbenvaileMediaTesting
