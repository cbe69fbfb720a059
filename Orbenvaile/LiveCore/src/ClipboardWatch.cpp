#include "Orbenvaile/LiveCore/ClipboardWatch.hpp"

namespace Orbenvaile {

ClipboardWatch::ClipboardWatch(platform::Pasteboard& pasteboard, dispatch::Executor& main)
    : pasteboard_(pasteboard), main_(main), lastChange_(pasteboard.changeCount()) {}

void ClipboardWatch::start(Send send) {
    stop();
    send_ = std::move(send);
    timer_ = main_.every(interval, [this] { cycle(); });
}

void ClipboardWatch::stop() {
    timer_.cancel();
    send_ = nullptr;
}

void ClipboardWatch::takeFromPeer(const std::string& text) { lastChange_ = pasteboard_.setText(text); }

void ClipboardWatch::cycle() {
    const auto count = pasteboard_.changeCount();
    if (count == lastChange_) return;
    // The change is consumed whether or not its text goes out.
    lastChange_ = count;
    const auto text = pasteboard_.text();
    if (!text || text->empty() || text->size() > maxBytes) return;
    if (send_) send_(*text);
}

}  // namespace Orbenvaile
