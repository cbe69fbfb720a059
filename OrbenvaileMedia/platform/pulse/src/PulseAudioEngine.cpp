#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/platform/TapGatherer.hpp"
#include "dispatch/QueueName.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace OrbenvaileMedia::pulse {
namespace {

// Holds the main loop's lock for a scope; never taken on the loop's own thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

struct ProplistFree {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

struct SourceInfo {
    std::string name;
    pa_sample_spec spec{};
    bool isMonitor = false;
};

}  // namespace

// Everything below is touched with the loop's lock held: by callers of the engine, or by libpulse's
// callbacks, which run on the loop's thread with the lock taken.
struct PulseAudioEngine::Impl {
    PulseOptions options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* playback = nullptr;
    pa_stream* record = nullptr;
    pa_stream* monitor = nullptr;
    bool running = false;

    std::map<SourceId, RenderCallback> sources;
    SourceId nextSource = 1;
    std::vector<float> scratch;

    TapCallback tap;
    AudioFormat tapFormat;
    TapGatherer tapBuffers;
    bool voiceProcessing = false;

    TapCallback monitorTap;

    std::optional<std::string> inputDevice;
    std::optional<std::string> outputDevice;
    std::string defaultSink;
    std::string defaultSource;

    // Configuration-change notices leave the loop's thread for this executor, where the handler
    // may call back into the engine.
    std::unique_ptr<dispatch::SerialExecutor> notifier;
    ChangeHandler handler;  // used only on the notifier
    std::atomic<bool> noticePending{false};

    explicit Impl(PulseOptions o) : options(std::move(o)) {}

    std::string error() const { return context ? pa_strerror(pa_context_errno(context)) : "no context"; }

    // Waits, lock held, until `done` or the time-out; false on time-out.
    template <typename Done>
    bool waitFor(Done&& done) {
        if (done()) return true;
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool rang = false;
        } alarm{loop};
        const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(options.timeout.count()) * 1000;
        pa_time_event* event = nullptr;
        if (context) {
            event = pa_context_rttime_new(
                context, at,
                [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
                    auto* a = static_cast<Alarm*>(user);
                    a->rang = true;
                    pa_threaded_mainloop_signal(a->loop, 0);
                },
                &alarm);
        }
        while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
        if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
        return done();
    }

    // Runs an introspection operation to its end; its callback signals the loop.
    bool run(pa_operation* op) {
        if (!op) return false;
        const bool ok = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    void signal() { pa_threaded_mainloop_signal(loop, 0); }

    void notice() {
        if (noticePending.exchange(true)) return;
        notifier->post([this] {
            noticePending = false;
            if (handler) handler();
        });
    }

    void connect() {
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), options.applicationName.c_str(), props);
        pa_proplist_free(props);
        if (!context) throw AudioError::engine("the sound server cannot be reached: no context");
        pa_context_set_state_callback(
            context,
            [](pa_context* c, void* user) {
                auto* self = static_cast<Impl*>(user);
                const auto state = pa_context_get_state(c);
                if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                    if (self->running) {
                        self->running = false;
                        self->notice();
                    }
                }
                self->signal();
            },
            this);
        const char* server = options.server ? options.server->c_str() : nullptr;
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw AudioError::engine("the sound server cannot be reached: " + error());
        }
        const bool ready = waitFor([this] {
            const auto s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
        });
        if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY) {
            throw AudioError::engine("the sound server cannot be reached: " + (ready ? error() : std::string("timed out")));
        }
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* user) {
                static_cast<Impl*>(user)->onEvent(type);
            },
            this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
        readDefaults();
    }

    bool connected() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    void onEvent(pa_subscription_event_type_t type) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
            (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)) {
            notice();
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
            // Only a change of the default devices counts; the answer comes later on this thread.
            if (pa_operation* op = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* user) {
                        auto* self = static_cast<Impl*>(user);
                        if (!info) return;
                        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
                        const std::string source = info->default_source_name ? info->default_source_name : "";
                        if (sink != self->defaultSink || source != self->defaultSource) {
                            self->defaultSink = sink;
                            self->defaultSource = source;
                            self->notice();
                        }
                    },
                    this)) {
                pa_operation_unref(op);
            }
        }
    }

    void readDefaults() {
        run(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* self = static_cast<Impl*>(user);
                if (info) {
                    self->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                    self->defaultSource = info->default_source_name ? info->default_source_name : "";
                }
                self->signal();
            },
            this));
    }

    std::optional<SourceInfo> sourceInfo(const std::string& name) {
        struct Query {
            Impl* self;
            std::optional<SourceInfo> found;
        } q{this, std::nullopt};
        run(pa_context_get_source_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int, void* user) {
                auto* query = static_cast<Query*>(user);
                if (info) query->found = SourceInfo{info->name, info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
                query->self->signal();
            },
            &q));
        return q.found;
    }

    std::optional<std::string> sinkMonitor(const std::string& name) {
        struct Query {
            Impl* self;
            std::optional<std::string> monitor;
        } q{this, std::nullopt};
        run(pa_context_get_sink_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_sink_info* info, int, void* user) {
                auto* query = static_cast<Query*>(user);
                if (info && info->monitor_source_name) query->monitor = info->monitor_source_name;
                query->self->signal();
            },
            &q));
        return q.monitor;
    }

    std::vector<std::pair<AudioDevice, std::uint32_t>> listDevices() {
        struct Query {
            Impl* self;
            std::vector<std::pair<AudioDevice, std::uint32_t>> found;
        } q{this, {}};
        run(pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* query = static_cast<Query*>(user);
                if (info && !eol) {
                    query->found.push_back({{info->name, info->description ? info->description : info->name, false, true, false},
                                            info->index});
                }
                query->self->signal();
            },
            &q));
        run(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* query = static_cast<Query*>(user);
                if (info && !eol) {
                    query->found.push_back({{info->name, info->description ? info->description : info->name, true, false,
                                             info->monitor_of_sink != PA_INVALID_INDEX},
                                            info->index});
                }
                query->self->signal();
            },
            &q));
        return q.found;
    }

    // The name to connect to: the chosen device when the server knows it, else the default (null).
    std::optional<std::string> chosen(const std::optional<std::string>& uid, bool output) {
        if (!uid) return std::nullopt;
        for (const auto& [device, index] : listDevices()) {
            if (device.uid == *uid && (output ? device.isOutput : device.isInput)) return uid;
        }
        return std::nullopt;
    }

    static void streamState(pa_stream* s, void* user) {
        auto* self = static_cast<Impl*>(user);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED && self->running) {
            // A device vanished under a stream, or the server dropped it.
            self->running = false;
            self->notice();
        }
        self->signal();
    }

    // Connects a new stream and waits until it is ready; throws AudioError.
    template <typename Connect>
    pa_stream* open(const char* name, const pa_sample_spec& spec, const Proplist& props, Connect&& connectIt) {
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new_with_proplist(context, name, &spec, &map, props.get());
        if (!s) throw AudioError::engine(std::string("the sound server refused a stream: ") + error());
        pa_stream_set_state_callback(s, &Impl::streamState, this);
        bool ready = connectIt(s) >= 0 && waitFor([s] {
                         const auto st = pa_stream_get_state(s);
                         return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
                     });
        ready = ready && pa_stream_get_state(s) == PA_STREAM_READY;
        if (!ready) {
            const std::string why = error();
            close(s);
            throw AudioError::engine(std::string("the sound server refused a stream: ") + why);
        }
        return s;
    }

    static void close(pa_stream*& s) {
        if (!s) return;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        if (pa_stream_get_state(s) == PA_STREAM_READY || pa_stream_get_state(s) == PA_STREAM_CREATING) {
            pa_stream_disconnect(s);
        }
        pa_stream_unref(s);
        s = nullptr;
    }

    void openPlayback() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(outputSampleRate),
                                  static_cast<uint8_t>(outputChannels)};
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(40'000, &spec));
        // No "phone" role here: servers cork other players' music for phone streams, and we
        // duck nothing.
        Proplist props(pa_proplist_new());
        const auto device = chosen(outputDevice, true);
        playback = open("Orbenvaile output", spec, props, [&](pa_stream* s) {
            pa_stream_set_write_callback(
                s, [](pa_stream* st, size_t bytes, void* user) { static_cast<Impl*>(user)->render(st, bytes); }, this);
            return pa_stream_connect_playback(s, device ? device->c_str() : nullptr, &attr, PA_STREAM_ADJUST_LATENCY,
                                              nullptr, nullptr);
        });
    }

    void render(pa_stream* s, std::size_t bytes) {
        constexpr std::size_t frameBytes = sizeof(float) * outputChannels;
        while (bytes >= frameBytes) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
            n -= n % frameBytes;
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            std::span<float> out(static_cast<float*>(data), n / sizeof(float));
            mix(out);
            pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= std::min(bytes, n);
        }
    }

    void mix(std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        if (scratch.size() < out.size()) scratch.resize(out.size());
        std::span<float> one(scratch.data(), out.size());
        for (auto& [id, source] : sources) {
            std::fill(one.begin(), one.end(), 0.0f);
            source(one);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += one[i];
        }
    }

    void openRecord() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(tapFormat.sampleRate),
                                  static_cast<uint8_t>(tapFormat.channels)};
        if (!pa_sample_spec_valid(&spec)) throw AudioError::engine("the sound server cannot record in this format");
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        // The server's pieces as long as the tap's buffers, so each is handed on as it comes.
        if (tapBuffers.frames() > 0) attr.fragsize = static_cast<uint32_t>(tapBuffers.frames() * pa_frame_size(&spec));
        Proplist props(pa_proplist_new());
        if (voiceProcessing) {
            pa_proplist_sets(props.get(), "filter.want", "echo-cancel");
            pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "phone");
        }
        const auto device = chosen(inputDevice, false);
        tapBuffers.clear();
        record = open("Orbenvaile microphone", spec, props, [&](pa_stream* s) {
            pa_stream_set_read_callback(
                s, [](pa_stream* st, size_t, void* user) { static_cast<Impl*>(user)->readTap(st); }, this);
            return pa_stream_connect_record(s, device ? device->c_str() : nullptr, &attr, PA_STREAM_ADJUST_LATENCY);
        });
    }

    // Calls `take` with each fragment the stream holds, as floats.
    template <typename Take>
    static void drain(pa_stream* s, Take&& take) {
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) take(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
            pa_stream_drop(s);
        }
    }

    void readTap(pa_stream* s) {
        drain(s, [&](std::span<const float> samples) {
            for (const auto& buffer : tapBuffers.add(samples)) {
                if (tap) tap(buffer);
            }
        });
    }

    void openMonitor() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(outputSampleRate),
                                  static_cast<uint8_t>(outputChannels)};
        readDefaults();
        const auto source = sinkMonitor(defaultSink);
        if (!source) throw AudioError::engine("the default output has no monitor");
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
        Proplist props(pa_proplist_new());
        monitor = open("Orbenvaile system sound", spec, props, [&](pa_stream* s) {
            pa_stream_set_read_callback(
                s, [](pa_stream* st, size_t, void* user) { static_cast<Impl*>(user)->readMonitor(st); }, this);
            return pa_stream_connect_record(s, source->c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
        });
    }

    void readMonitor(pa_stream* s) {
        drain(s, [&](std::span<const float> samples) {
            if (monitorTap) monitorTap(AudioBuffer{{outputSampleRate, outputChannels}, {samples.begin(), samples.end()}});
        });
    }

    void ensureConnected() {
        if (!connected()) connect();
    }
};

PulseAudioEngine::PulseAudioEngine(PulseOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->notifier = std::make_unique<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("orbenvaile.audio.notify"));
    impl_->loop = pa_threaded_mainloop_new();
    if (impl_->loop) pa_threaded_mainloop_set_name(impl_->loop, dispatch::queues::soundServer.osName.c_str());
    if (!impl_->loop || pa_threaded_mainloop_start(impl_->loop) < 0) {
        if (impl_->loop) pa_threaded_mainloop_free(impl_->loop);
        throw AudioError::engine("the sound server cannot be reached: no main loop");
    }
    try {
        LoopLock lock(impl_->loop);
        impl_->connect();
    } catch (...) {
        impl_->notifier.reset();
        {
            LoopLock lock(impl_->loop);
            if (impl_->context) {
                pa_context_set_state_callback(impl_->context, nullptr, nullptr);
                pa_context_disconnect(impl_->context);
                pa_context_unref(impl_->context);
                impl_->context = nullptr;
            }
        }
        pa_threaded_mainloop_stop(impl_->loop);
        pa_threaded_mainloop_free(impl_->loop);
        throw;
    }
}

PulseAudioEngine::~PulseAudioEngine() {
    impl_->notifier.reset();
    {
        LoopLock lock(impl_->loop);
        Impl::close(impl_->playback);
        Impl::close(impl_->record);
        Impl::close(impl_->monitor);
        if (impl_->context) {
            pa_context_set_state_callback(impl_->context, nullptr, nullptr);
            pa_context_set_subscribe_callback(impl_->context, nullptr, nullptr);
            pa_context_disconnect(impl_->context);
            pa_context_unref(impl_->context);
            impl_->context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
}

AudioEngine::SourceId PulseAudioEngine::attachSource(RenderCallback render) {
    LoopLock lock(impl_->loop);
    const SourceId id = impl_->nextSource++;
    impl_->sources.emplace(id, std::move(render));
    return id;
}

void PulseAudioEngine::detachSource(SourceId id) {
    LoopLock lock(impl_->loop);
    impl_->sources.erase(id);
}

void PulseAudioEngine::start() {
    LoopLock lock(impl_->loop);
    if (impl_->running) return;
    Impl::close(impl_->playback);
    Impl::close(impl_->record);
    try {
        impl_->ensureConnected();
        impl_->openPlayback();
        if (impl_->tap) impl_->openRecord();
    } catch (...) {
        Impl::close(impl_->playback);
        Impl::close(impl_->record);
        throw;
    }
    impl_->running = true;
}

void PulseAudioEngine::stop() {
    LoopLock lock(impl_->loop);
    impl_->running = false;
    Impl::close(impl_->playback);
    Impl::close(impl_->record);
}

bool PulseAudioEngine::isRunning() const {
    LoopLock lock(impl_->loop);
    return impl_->running;
}

AudioFormat PulseAudioEngine::inputFormat() {
    LoopLock lock(impl_->loop);
    if (!impl_->connected()) return {};
    impl_->readDefaults();
    const auto chosen = impl_->chosen(impl_->inputDevice, false);
    const auto name = chosen.value_or(impl_->defaultSource);
    if (name.empty()) return {};
    const auto info = impl_->sourceInfo(name);
    // A server without a microphone offers an output's monitor as its default source; that is no
    // microphone. A monitor chosen by name is taken.
    if (!info || (!chosen && info->isMonitor)) return {};
    return {static_cast<double>(info->spec.rate), static_cast<int>(info->spec.channels)};
}

void PulseAudioEngine::installTap(const AudioFormat& format, std::size_t framesPerBuffer, TapCallback tap) {
    LoopLock lock(impl_->loop);
    Impl::close(impl_->record);
    impl_->tap = std::move(tap);
    impl_->tapFormat = format;
    impl_->tapBuffers = TapGatherer(format, framesPerBuffer);
    if (!impl_->running) return;
    try {
        impl_->openRecord();
    } catch (...) {
        impl_->tap = nullptr;
        throw;
    }
}

void PulseAudioEngine::removeTap() {
    LoopLock lock(impl_->loop);
    Impl::close(impl_->record);
    impl_->tap = nullptr;
    impl_->tapBuffers.clear();
}

void PulseAudioEngine::setVoiceProcessing(bool on) {
    LoopLock lock(impl_->loop);
    impl_->voiceProcessing = on;
}

std::vector<AudioDevice> PulseAudioEngine::devices() {
    LoopLock lock(impl_->loop);
    if (!impl_->connected()) return {};
    std::vector<AudioDevice> out;
    for (auto& [device, index] : impl_->listDevices()) out.push_back(std::move(device));
    return out;
}

std::optional<std::uint32_t> PulseAudioEngine::deviceID(const std::string& uid) {
    LoopLock lock(impl_->loop);
    if (!impl_->connected()) return std::nullopt;
    for (const auto& [device, index] : impl_->listDevices()) {
        if (device.uid == uid) return index;
    }
    return std::nullopt;
}

void PulseAudioEngine::setInputDevice(const std::optional<std::string>& uid) {
    LoopLock lock(impl_->loop);
    impl_->inputDevice = uid;
}

void PulseAudioEngine::setOutputDevice(const std::optional<std::string>& uid) {
    LoopLock lock(impl_->loop);
    impl_->outputDevice = uid;
}

void PulseAudioEngine::setConfigurationChangeHandler(ChangeHandler handler) {
    auto& notifier = *impl_->notifier;
    if (notifier.isCurrent()) {
        impl_->handler = std::move(handler);
        return;
    }
    notifier.runSync([&] { impl_->handler = std::move(handler); });
}

void PulseAudioEngine::startMonitor(TapCallback tap) {
    LoopLock lock(impl_->loop);
    Impl::close(impl_->monitor);
    impl_->monitorTap = std::move(tap);
    try {
        impl_->ensureConnected();
        impl_->openMonitor();
    } catch (...) {
        impl_->monitorTap = nullptr;
        throw;
    }
}

void PulseAudioEngine::stopMonitor() {
    LoopLock lock(impl_->loop);
    Impl::close(impl_->monitor);
    impl_->monitorTap = nullptr;
}

}  // namespace OrbenvaileMedia::pulse
