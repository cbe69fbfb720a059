#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "OrbenvaileMedia/platform/portal_capture/CastFrame.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "SpaPods.h"
#include "dispatch/SerialExecutor.hpp"
#include "signal_stack/SignalStack.hpp"

namespace OrbenvaileMedia::portal {
namespace {

std::string unavailable(std::uint32_t id) { return "display " + std::to_string(id) + " is not available for capture"; }

// How long a stream that ended waits for the portal's word that the session closed.
constexpr std::chrono::milliseconds closedGrace{1000};
// How long a cast stays open after its last stream stopped.
constexpr std::chrono::milliseconds castLinger{1000};

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool valid(const StreamConfiguration& c) { return c.width > 0 && c.height > 0 && c.framesPerSecond > 0; }

}  // namespace

// The PipeWire remote of a portal session, with its own loop thread.
class PipeWireConnection {
public:
    explicit PipeWireConnection(int portalFd) {
        initPipeWire();
        loop_ = pw_thread_loop_new("orb-capt-pw", nullptr);
        if (!loop_) throw ScreenSourceError("cannot start the PipeWire loop");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        const int fd = fcntl(portalFd, F_DUPFD_CLOEXEC, 3);
        if (!context_ || fd < 0 || pw_thread_loop_start(loop_) < 0) {
            if (fd >= 0) close(fd);
            release();
            throw ScreenSourceError("cannot reach the screen streams");
        }
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor
        if (core_) {
            static const pw_core_events events = [] {
                pw_core_events e{};
                e.version = PW_VERSION_CORE_EVENTS;
                e.error = [](void* data, std::uint32_t id, int, int, const char*) {
                    if (id == PW_ID_CORE) static_cast<PipeWireConnection*>(data)->broken_ = true;
                };
                return e;
            }();
            pw_core_add_listener(core_, &coreListener_, &events, this);
            // A stream only pauses when its node goes: the registry says that it went.
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            static const pw_registry_events registryEvents = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                e.global_remove = [](void* data, std::uint32_t id) {
                    static_cast<PipeWireConnection*>(data)->removed(id);
                };
                return e;
            }();
            if (registry_) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        }
        pw_thread_loop_unlock(loop_);
        if (!core_) {
            release();
            throw ScreenSourceError("cannot reach the screen streams");
        }
    }
    ~PipeWireConnection() { release(); }

    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }
    bool broken() const { return broken_; }

    // `onRemoved` runs on the loop thread when the node goes away; call with the loop locked.
    void watchNode(const void* owner, std::uint32_t node, std::function<void()> onRemoved) {
        watches_.push_back({owner, node, std::move(onRemoved)});
    }
    void unwatch(const void* owner) {
        std::erase_if(watches_, [owner](const Watch& w) { return w.owner == owner; });
    }
    // Whether this node went away; on any thread.
    bool gone(std::uint32_t node) const {
        std::lock_guard lock(goneMutex_);
        return gone_.contains(node);
    }

private:
    struct Watch {
        const void* owner;
        std::uint32_t node;
        std::function<void()> onRemoved;
    };
    void removed(std::uint32_t id) {
        {
            std::lock_guard lock(goneMutex_);
            gone_.insert(id);
        }
        for (const auto& w : watches_)
            if (w.node == id) w.onRemoved();
    }

    void release() {
        if (loop_) pw_thread_loop_stop(loop_);
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        registry_ = nullptr;
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
        core_ = nullptr;
        context_ = nullptr;
        loop_ = nullptr;
    }
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    std::vector<Watch> watches_;  // the loop's thread, or with the loop locked
    mutable std::mutex goneMutex_;
    std::set<std::uint32_t> gone_;  // ids the registry said went away
    std::atomic<bool> broken_{false};
};

// One cast: the portal session and its PipeWire remote, closed when its last stream lets go of it.
// It ends where the portal says the session closed or the remote broke; a monitor's node that goes
// ends that monitor's streams only, and the cast with the last of its nodes.
class Cast {
public:
    Cast(const PortalOptions& options, const std::vector<WaylandOutput>& outputs)
        : session_(std::make_shared<PortalSession>(options)) {
        session_->matchStreams(outputs);
        pipeWire_ = std::make_unique<PipeWireConnection>(session_->pipeWireFd());
    }
    ~Cast() { pipeWire_.reset(); }  // the remote before the session it came from

    const std::shared_ptr<PortalSession>& session() const { return session_; }
    PipeWireConnection& pipeWire() const { return *pipeWire_; }
    // The node that shows this display, while it is there.
    std::optional<std::uint32_t> node(std::uint32_t display) const {
        for (const auto& s : session_->streams())
            if (s.display == display && !pipeWire_->gone(s.node)) return s.node;
        return std::nullopt;
    }
    // Nothing uses an ended cast again.
    bool ended() const {
        if (pipeWire_->broken() || session_->closedByPortal()) return true;
        const auto streams = session_->streams();
        return std::all_of(streams.begin(), streams.end(),
                           [&](const PortalStreamInfo& s) { return pipeWire_->gone(s.node); });
    }
    // A node's newest picture, kept for as long as the cast is, also while it lingers with no
    // stream: the compositor sends the next one only when the screen changes, so a stream that
    // joins (a second viewer, or one started again at once) starts with this one. Gives back the
    // one it replaces, to be let go of outside the lock.
    SharedFrame keep(std::uint32_t node, SharedFrame frame) {
        std::lock_guard lock(picturesMutex_);
        return std::exchange(pictures_[node], std::move(frame));
    }
    // Lets go of a node's picture of another size than the node's now: after a mode change it
    // shows the screen in a shape it no longer has (the next picture comes, as all of it changed).
    SharedFrame forgetUnless(std::uint32_t node, int width, int height) {
        std::lock_guard lock(picturesMutex_);
        const auto it = pictures_.find(node);
        if (it == pictures_.end() || !it->second || (it->second->width == width && it->second->height == height))
            return nullptr;
        return std::exchange(it->second, nullptr);
    }
    SharedFrame latest(std::uint32_t node) const {
        std::lock_guard lock(picturesMutex_);
        const auto it = pictures_.find(node);
        return it != pictures_.end() ? it->second : nullptr;
    }

    // Whose stop a stream's end was: the person's where the portal says the session closed; else
    // the desktop's.
    StreamStop::Kind endKind() const {
        return session_->closedByPortal(closedGrace) ? StreamStop::Kind::endedByPerson
                                                     : StreamStop::Kind::endedByDesktop;
    }

private:
    std::shared_ptr<PortalSession> session_;
    std::unique_ptr<PipeWireConnection> pipeWire_;
    mutable std::mutex picturesMutex_;
    std::map<std::uint32_t, SharedFrame> pictures_;  // by node
};

namespace {

// One monitor's PipeWire stream. Buffers are copied out on PipeWire's thread as they come and kept
// with the cast; a beat at the frame rate on the stream's own executor converts the latest to NV12,
// or gives an idle sample when nothing changed since the last picture.
class PortalStream final : public ScreenStream, public std::enable_shared_from_this<PortalStream> {
public:
    static constexpr int queueDepth = 5;

    PortalStream(std::shared_ptr<Cast> cast, std::uint32_t display, std::uint32_t node,
                 const StreamConfiguration& configuration, ScreenStreamOutput output)
        : cast_(std::move(cast)),
          connection_(&cast_->pipeWire()),
          display_(display),
          node_(node),
          output_(std::move(output)),
          configuration_(configuration) {}

    ~PortalStream() override { stop(); }

    void start() {
        executor_ = std::make_unique<dispatch::SerialExecutor>(
            dispatch::QueueName{"orbenvaile.capture.portal", "orb-capt-portal"});
        pw_thread_loop_lock(connection_->loop());
        stream_ = pw_stream_new(connection_->core(), "orbenvaile-screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        int result = -1;
        if (stream_) {
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char*) {
                    static_cast<PortalStream*>(data)->stateChanged(old, state);
                };
                e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                    static_cast<PortalStream*>(data)->paramChanged(id, param);
                };
                e.process = [](void* data) { static_cast<PortalStream*>(data)->process(); };
                return e;
            }();
            pw_stream_add_listener(stream_, &listener_, &events, this);
            connection_->watchNode(this, node_, [this] { ended(); });
            std::uint8_t storage[1024];
            const spa_pod* params[1];
            const int n = orb_format_params(storage, sizeof storage, params, 1);
            result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_,
                                       static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                    PW_STREAM_FLAG_MAP_BUFFERS),
                                       params, static_cast<std::uint32_t>(n));
        }
        pw_thread_loop_unlock(connection_->loop());
        if (result < 0) {
            stop();
            throw ScreenSourceError(unavailable(display_));
        }
        // A cast shows the screen as it is now to a stream that joins it.
        if (auto frame = cast_->latest(node_)) {
            std::lock_guard lock(frameMutex_);
            if (!pending_) pending_ = std::move(frame);
        }
        std::weak_ptr<PortalStream> weak = weak_from_this();
        executor_->runSync([this, weak] {
            timer_ = executor_->every(interval(), [weak] {
                if (auto self = weak.lock()) self->beat();
            });
        });
    }

    void updateConfiguration(const StreamConfiguration& configuration) override {
        if (!valid(configuration)) throw ScreenSourceError("invalid capture configuration");
        executor_->runSync([&] {
            if (halted_) return;
            const bool rateChanged = configuration.framesPerSecond != configuration_.framesPerSecond;
            configuration_ = configuration;
            // The next beat sends the screen as it is at the new size, though it stays still.
            if (auto frame = cast_->latest(node_)) {
                std::lock_guard lock(frameMutex_);
                if (!pending_) pending_ = std::move(frame);
            }
            if (rateChanged) {
                std::weak_ptr<PortalStream> weak = weak_from_this();
                timer_ = executor_->every(interval(), [weak] {
                    if (auto self = weak.lock()) self->beat();
                });
            }
        });
    }

    // The portal shows whole monitors: there is nothing to leave out.
    void updateFilter(const ContentFilter&) override {}

    void stop() override {
        {
            std::lock_guard guard(stopMutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        disconnect();
        if (!executor_) return letGoOfCast();
        if (executor_->isCurrent()) {
            halted_ = true;
            timer_.cancel();
            std::thread([executor = std::move(executor_)] {
                signal_stack::ensureForThisThread();
                pthread_setname_np(pthread_self(), "orb-capt-end");
            }).detach();
            return letGoOfCast();
        }
        executor_->runSync([this] {
            halted_ = true;
            timer_.cancel();
        });
        executor_.reset();
        letGoOfCast();
    }

private:
    // The last stream of a cast closes it, from a thread of its own, as closing waits on the
    // portal. A moment later: a stream started again at once (a codec change) keeps the cast, and
    // the picture it keeps, instead of asking the desktop anew.
    void letGoOfCast() {
        std::thread([cast = std::move(cast_)] {
            signal_stack::ensureForThisThread();
            pthread_setname_np(pthread_self(), "orb-capt-close");
            if (cast && !cast->ended()) std::this_thread::sleep_for(castLinger);
        }).detach();
    }

    dispatch::Micros interval() const {
        return static_cast<dispatch::Micros>(1'000'000 / std::max(1, configuration_.framesPerSecond));
    }

    void disconnect() {
        if (!stream_) return;
        pw_thread_loop_lock(connection_->loop());
        connection_->unwatch(this);
        spa_hook_remove(&listener_);
        pw_stream_disconnect(stream_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
        pw_thread_loop_unlock(connection_->loop());
    }

    // On PipeWire's thread from here to beat().
    void stateChanged(pw_stream_state old, pw_stream_state state) {
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) ended();
    }

    // The node went away or the remote broke: this monitor's share ended (the person through the
    // desktop's sharing indicator or a revoke, or the desktop by itself: its cast service, the
    // monitor it showed). The cast's other monitors go on; only a new portal session may show this
    // one again.
    void ended() {
        if (failed_.exchange(true)) return;
        report([cast = cast_, display = display_] { return StreamStop{cast->endKind(), unavailable(display)}; });
    }

    void paramChanged(std::uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format || !param) return;
        orb_pixel_layout layout = orb_layout_none;
        int width = 0, height = 0;
        if (!orb_parse_format(param, &layout, &width, &height) || layout == orb_layout_none || width <= 0 ||
            height <= 0)
            return fail(StreamStop::Kind::failed,
                        "the screen stream of display " + std::to_string(display_) + " has a format we cannot read");
        format_ = {layout, width, height};
        cast_->session()->updateSize(node_, width, height);
        SharedFrame stale = cast_->forgetUnless(node_, width, height);
        {
            std::lock_guard lock(frameMutex_);
            if (pending_ && (pending_->width != width || pending_->height != height)) stale = std::move(pending_);
        }
        std::uint8_t storage[1024];
        const spa_pod* params[3];
        const int n = orb_buffer_params(storage, sizeof storage, params, 3);
        pw_stream_update_params(stream_, params, static_cast<std::uint32_t>(n));
    }

    void process() {
        pw_buffer* latest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            if (latest) pw_stream_queue_buffer(stream_, latest);
            latest = b;
        }
        if (!latest) return;
        spa_buffer* buffer = latest->buffer;
        const spa_data& data = buffer->datas[0];
        const bool unchanged = orb_buffer_damaged(buffer) == 0;
        if (!orb_buffer_corrupted(buffer) && !unchanged && buffer->n_datas > 0 && data.data && data.chunk &&
            data.chunk->size > 0) {
            const Format format = format_;
            const int rowBytes = format.width * 4;
            const int stride = data.chunk->stride > 0 ? data.chunk->stride : rowBytes;
            const std::size_t needed = static_cast<std::size_t>(stride) * static_cast<std::size_t>(format.height);
            if (format.width > 0 && stride >= rowBytes && data.chunk->offset + needed <= data.maxsize) {
                SharedFrame frame = copier_.copy(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset,
                                                 packed(format.layout), format.width, format.height, stride);
                {
                    std::lock_guard lock(frameMutex_);
                    pending_ = frame;
                }
                cast_->keep(node_, std::move(frame));
            }
        }
        pw_stream_queue_buffer(stream_, latest);
    }

    void beat() {
        if (halted_ || failed_) return;
        // The capture is behind: skip this beat and keep what changed for the next.
        if (waiting_->load() >= queueDepth) return;
        SharedFrame frame;
        {
            std::lock_guard lock(frameMutex_);
            frame = std::move(pending_);
            pending_.reset();
        }
        ScreenSample sample;
        if (frame) {
            tellMode({frame->width, frame->height});
            // The display fitted inside the configured size with its shape kept.
            const VideoSize size = configuration_.pictureSize({frame->width, frame->height});
            if (!pool_ || pool_->width() != size.width || pool_->height() != size.height)
                pool_ = std::make_unique<dispatch::PixelBufferPool>(size.width, size.height, 8);
            try {
                sample.picture = convertToNv12(frame->pixels.get(), frame->stride, frame->layout, frame->width,
                                               frame->height, *pool_, scaler_);
            } catch (const ScreenSourceError& e) {
                return fail(StreamStop::Kind::failed, e.what());
            }
            sample.status = ScreenSample::FrameStatus::complete;
            sentPicture_ = true;
        } else if (sentPicture_) {
            sample.status = ScreenSample::FrameStatus::idle;
        } else {
            return;  // nothing shown yet: the compositor sends a first picture once the screen changes
        }
        sample.presentationTimeUs = static_cast<std::int64_t>(dispatch::systemClock().nowUs());
        waiting_->fetch_add(1);
        output_.screenQueue->post([onScreen = output_.onScreen, waiting = waiting_, sample = std::move(sample)] {
            waiting->fetch_sub(1);
            onScreen(sample);
        });
    }

    // The capture hears of each size the monitor is sent at (its mode) before its first picture.
    void tellMode(VideoSize mode) {
        if (toldMode_ == mode) return;
        toldMode_ = mode;
        if (!output_.onModeChanged) return;
        // The capture keeps its frame rate: only the size changes here.
        if (const auto configuration = output_.onModeChanged(mode)) {
            configuration_.width = configuration->width;
            configuration_.height = configuration->height;
        }
    }

    static PackedRgb packed(orb_pixel_layout layout) {
        switch (layout) {
            case orb_layout_rgbx: return PackedRgb::rgbx;
            case orb_layout_xrgb: return PackedRgb::xrgb;
            case orb_layout_xbgr: return PackedRgb::xbgr;
            default: return PackedRgb::bgrx;
        }
    }

    // Reported from a thread of its own: the capture may drop its last reference to this stream
    // while handling it.
    void fail(StreamStop::Kind kind, const std::string& error) {
        if (failed_.exchange(true)) return;
        report([stop = StreamStop{kind, error}] { return stop; });
    }
    void report(std::function<StreamStop()> stop) {
        std::thread([self = shared_from_this(), stop = std::move(stop)] {
            signal_stack::ensureForThisThread();
            pthread_setname_np(pthread_self(), "orb-capt-fail");
            const StreamStop what = stop();
            {
                std::lock_guard guard(self->stopMutex_);
                if (self->stopped_) return;
            }
            if (self->output_.onStopped) self->output_.onStopped(self.get(), what);
        }).detach();
    }

    struct Format {
        orb_pixel_layout layout = orb_layout_none;
        int width = 0;
        int height = 0;
    };

    std::shared_ptr<Cast> cast_;      // let go of once stopped
    PipeWireConnection* connection_;  // the cast's
    const std::uint32_t display_;
    const std::uint32_t node_;
    ScreenStreamOutput output_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::atomic<bool> failed_{false};

    Format format_;           // PipeWire's thread only
    CastFrameCopier copier_;  // PipeWire's thread only
    std::mutex frameMutex_;   // between PipeWire's thread and the beat
    SharedFrame pending_;     // not converted yet

    // The stream's executor only.
    StreamConfiguration configuration_;
    std::unique_ptr<dispatch::PixelBufferPool> pool_;
    Nv12ScalerRef scaler_;
    std::optional<VideoSize> toldMode_;  // the monitor's size the capture was last told of
    bool sentPicture_ = false;
    bool halted_ = false;
    dispatch::Timer timer_;

    std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
    std::mutex stopMutex_;
    bool stopped_ = false;
    std::unique_ptr<dispatch::SerialExecutor> executor_;
};

}  // namespace

PortalScreenSource::PortalScreenSource(PortalCaptureOptions options) : options_(std::move(options)) {}

PortalScreenSource::~PortalScreenSource() = default;

std::shared_ptr<PortalSession> PortalScreenSource::session() {
    std::lock_guard lock(mutex_);
    const auto cast = cast_.lock();
    return cast && !cast->ended() ? cast->session() : nullptr;
}

bool PortalScreenSource::offersInput() {
    if (auto s = session()) return s->hasInput();
    return options_.portal.wantInput && PortalSession::offersRemoteDesktop(options_.portal.busAddress);
}

std::shared_ptr<Cast> PortalScreenSource::openCast(const std::vector<WaylandOutput>& outputs) {
    // One opening at a time, without holding up those who only read the open cast.
    std::lock_guard opening(openMutex_);
    {
        std::lock_guard lock(mutex_);
        auto cast = cast_.lock();
        if (cast && !cast->ended()) return cast;
    }
    auto cast = std::make_shared<Cast>(options_.portal, outputs);
    std::lock_guard lock(mutex_);
    cast_ = cast;
    return cast;
}

ScreenSource::DisplayList PortalScreenSource::displays() {
    DisplayList list;
    for (const auto& o : listOutputs(options_.waylandDisplay))
        list.displays.push_back({o.id, VideoSize{o.pixelWidth, o.pixelHeight}});
    if (!list.displays.empty()) list.mainDisplay = list.displays.front().id;
    return list;
}

ShareableContent PortalScreenSource::content() {
    ShareableContent content;
    for (const auto& o : listOutputs(options_.waylandDisplay)) content.displays.push_back(o.id);
    return content;
}

std::shared_ptr<ScreenStream> PortalScreenSource::startStream(const ContentFilter& filter,
                                                              const StreamConfiguration& configuration,
                                                              ScreenStreamOutput output) {
    if (!valid(configuration)) throw ScreenSourceError("invalid capture configuration");
    const auto outputs = listOutputs(options_.waylandDisplay);
    if (std::none_of(outputs.begin(), outputs.end(), [&](const WaylandOutput& o) { return o.id == filter.display; }))
        throw ScreenSourceError(unavailable(filter.display));
    auto cast = openCast(outputs);
    // The person may have shared other monitors than this one.
    const auto node = cast->node(filter.display);
    if (!node) throw ScreenSourceError(unavailable(filter.display));
    auto stream =
        std::make_shared<PortalStream>(std::move(cast), filter.display, *node, configuration, std::move(output));
    stream->start();
    return stream;
}

}  // namespace OrbenvaileMedia::portal
