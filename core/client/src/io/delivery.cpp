#include "orbenvaile/client/io/delivery.hpp"

#include <functional>
#include <thread>

#include "orbenvaile/client/io/runtime.hpp"

namespace orbenvaile::client::io {

namespace detail {

Result<std::thread, std::string> start_thread(std::function<void()> body) {
    if (start_refused_for_testing(RefuseStartsForTesting::What::delivery_thread))
        return Err(RefuseStartsForTesting::system_refusal());
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return Err(std::string(e.what()));
    }
}

void report_callback_failure(const char* thread, const std::string& message) {
    std::fprintf(stderr, "orbenvaile: %s: the callback failed: %s\n", thread, message.c_str());
}

}  // namespace detail

DeliveryThread& DeliveryThread::operator=(DeliveryThread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void DeliveryThread::join() noexcept {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id() || engine_runtime_stopped()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

Result<Delivery<model::HostEvent>, std::string> spawn_delivery_thread(std::shared_ptr<engine::HostListener> listener) {
    return start_delivery_thread<model::HostEvent>(
        kHostEventsThread, kEventQueue, std::move(listener),
        [](engine::HostListener& l, model::HostEvent e) { l.on_event(std::move(e)); });
}

Result<Delivery<model::ViewerEvent>, std::string> spawn_viewer_event_thread(
    std::shared_ptr<engine::ViewerListener> listener) {
    return start_delivery_thread<model::ViewerEvent>(
        kViewerEventsThread, kEventQueue, std::move(listener),
        [](engine::ViewerListener& l, model::ViewerEvent e) { l.on_event(std::move(e)); });
}

Result<Delivery<MediaItem>, std::string> spawn_media_thread(std::shared_ptr<engine::MediaSink> sink) {
    return start_delivery_thread<MediaItem>(kViewerMediaThread, kMediaQueue, std::move(sink),
                                            [](engine::MediaSink& s, MediaItem item) {
                                                std::visit(
                                                    [&](auto&& m) {
                                                        using M = std::decay_t<decltype(m)>;
                                                        if constexpr (std::is_same_v<M, model::VideoFrame>)
                                                            s.on_video(std::move(m));
                                                        else if constexpr (std::is_same_v<M, model::AudioPacket>)
                                                            s.on_audio(std::move(m));
                                                        else
                                                            s.on_camera(std::move(m));
                                                    },
                                                    std::move(item));
                                            });
}



}  // namespace orbenvaile::client::io
