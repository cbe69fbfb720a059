// Delivery threads: each listener and media sink gets a plain thread of its own with a bounded
// queue in front of it, so that the application is never called on a runtime worker and a slow
// callback holds up only what feeds its queue. The engine that started a thread joins it as it
// goes.
//
// | logical name               | system name     | item           | capacity | when full          |
// | "orbenvaile-host-events"   | orb-host-events | HostEvent      | 256      | senders wait       |
// | "orbenvaile-viewer-events" | orb-view-events | ViewerEvent    | 256      | senders wait       |
// | "orbenvaile-viewer-media"  | orb-view-media  | MediaItem      | 8        | offers are refused |
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/io/delivery_thread.hpp"
#include "orbenvaile/client/rt/channel.hpp"
#include "orbenvaile/client/rt/thread_name.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::io {

inline constexpr std::size_t kEventQueue = 256;
inline constexpr std::size_t kMediaQueue = 8;

using MediaItem = std::variant<model::VideoFrame, model::AudioPacket, model::CameraFrame>;

struct ThreadName {
    const char* logical;
    const char* os;  // at most 15 characters
};
inline constexpr ThreadName kHostEventsThread{"orbenvaile-host-events", "orb-host-events"};
inline constexpr ThreadName kViewerEventsThread{"orbenvaile-viewer-events", "orb-view-events"};
inline constexpr ThreadName kViewerMediaThread{"orbenvaile-viewer-media", "orb-view-media"};

// A new queue's sending side and the thread that takes from it. The sender is declared last, so
// that it goes first and the thread's join can end.
template <class Item>
struct Delivery {
    DeliveryThread thread;
    rt::Sender<Item> sender;
};

namespace detail {

// Starts a thread of its own; the system's refusal is an error.
Result<std::thread, std::string> start_thread(std::function<void()> body);
void report_callback_failure(const char* thread, const std::string& message);

}  // namespace detail

// Starts a delivery thread that hands each item of a new queue to `deliver(callback, item)`, one
// at a time and in order, until the queue is closed (its last sender gone) and drained; it then
// drops the queue and the callback object. A callback that throws ends the thread at once: the
// queue closes in front of it, later sends are discarded and offers refused. Fails with
// "a delivery thread starts: " and the cause.
template <class Item, class Callback, class Deliver>
Result<Delivery<Item>, std::string> start_delivery_thread(ThreadName name, std::size_t capacity,
                                                          std::shared_ptr<Callback> callback, Deliver deliver) {
    auto [sender, receiver] = rt::channel<Item>(capacity);
    auto rx = std::make_shared<rt::Receiver<Item>>(std::move(receiver));
    auto started = detail::start_thread([name, rx, callback = std::move(callback), deliver]() mutable {
        rt::name_this_thread(name.logical, name.os);
        while (auto item = rx->receive_blocking()) {
            try {
                deliver(*callback, std::move(*item));
            } catch (const std::exception& e) {
                detail::report_callback_failure(name.logical, e.what());
                break;
            } catch (...) {
                detail::report_callback_failure(name.logical, "an unknown failure");
                break;
            }
        }
        rx.reset();
        // Callbacks may have called into the engine, and so into the crypto libraries, here.
        crypto::release_thread_state();
        callback.reset();
    });
    if (!started.ok()) return Err("a delivery thread starts: " + started.error());
    return Delivery<Item>{DeliveryThread(std::move(started.value())), std::move(sender)};
}

// The host engine's event thread ("orbenvaile-host-events").
Result<Delivery<model::HostEvent>, std::string> spawn_delivery_thread(std::shared_ptr<engine::HostListener> listener);
// A viewer engine's two threads.
Result<Delivery<model::ViewerEvent>, std::string> spawn_viewer_event_thread(
    std::shared_ptr<engine::ViewerListener> listener);
Result<Delivery<MediaItem>, std::string> spawn_media_thread(std::shared_ptr<engine::MediaSink> sink);

// Waits for room, then queues the event; an event for a thread that has gone is discarded.
template <class Event>
asio::awaitable<void> send_event(rt::Sender<Event>& sender, Event event) {
    co_await sender.send(std::move(event));
}

// Queues a media item only if there is room now: false when it was dropped.
inline bool offer_media(rt::Sender<MediaItem>& sender, MediaItem item) {
    return sender.offer(std::move(item)) == rt::Offer::sent;
}

}  // namespace orbenvaile::client::io
