// A whole loopback session through the application-side classes: a host engine and a viewer
// engine on 127.0.0.1, every call crossing the C interface, events and media on their named
// delivery threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "EventLog.hpp"

namespace OrbenvaileEngine {
namespace {

using namespace std::chrono_literals;

struct HostLog final : HostListener {
    EventLog<HostEvent> log;
    void onEvent(const HostEvent& e) override { log.add(e); }
};
struct ViewerLog final : ViewerListener {
    EventLog<ViewerEvent> log;
    void onEvent(const ViewerEvent& e) override { log.add(e); }
};
struct Media final : MediaSink {
    EventLog<VideoFrame> video;
    std::mutex mutex;
    std::function<void()> onFirstVideo;
    void onVideo(const VideoFrame& f) override {
        std::function<void()> once;
        {
            std::lock_guard lock(mutex);
            once = std::exchange(onFirstVideo, nullptr);
        }
        if (once) once();
        video.add(f);
    }
    void onAudio(const AudioPacket&) override {}
    void onCamera(const CameraFrame&) override {}
};

bool streaming(const std::vector<ViewerEvent>& events) {
    for (const auto& e : events) {
        const auto* s = std::get_if<ViewerEvent::state>(&e.value);
        if (s && std::holds_alternative<ViewerState::streaming>(s->state.value)) return true;
    }
    return false;
}

std::optional<std::uint64_t> readySession(const std::vector<HostEvent>& events) {
    for (const auto& e : events)
        if (const auto* r = std::get_if<HostEvent::viewerReady>(&e.value)) return r->viewer.session;
    return std::nullopt;
}

void waitUntilLetGo() {
    for (int i = 0; i < 500 && (coreHandleMap<HostListener>().size() + coreHandleMap<ViewerListener>().size() +
                                coreHandleMap<MediaSink>().size()) != 0;
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(coreHandleMap<ViewerListener>().size(), 0u);
    EXPECT_EQ(coreHandleMap<MediaSink>().size(), 0u);
    EXPECT_EQ(coreHandleMap<HostListener>().size(), 0u);
}

// The host approves the guest from inside its listener; the viewer's last reference goes on its
// own media thread.
TEST(ViewerEngineObject, LoopbackSessionThroughTheInterface) {
    const auto hostLog = std::make_shared<HostLog>();
    const auto hostKey = softwareSigner();
    std::shared_ptr<HostEngine> host = HostEngine::start(HostOptions::init("127.0.0.1:0", "127.0.0.1:0"), hostKey,
                                                         memorySecretStore(), hostLog);
    std::weak_ptr<HostEngine> weakHost = host;
    {
        std::lock_guard lock(hostLog->log.mutex);
        hostLog->log.react = [weakHost](const HostEvent& e) {
            if (const auto* a = std::get_if<HostEvent::approvalRequested>(&e.value))
                if (auto h = weakHost.lock()) h->approve(a->request.id, true);
        };
    }
    host->setGuestCode(std::string("abcd-efgh"));

    const auto viewerLog = std::make_shared<ViewerLog>();
    const auto media = std::make_shared<Media>();
    ViewerOptions options = ViewerOptions::init("127.0.0.1", host->controlPort(), hostKey->publicKey(),
                                                ViewerCredential{ViewerCredential::guest{"Ann", "abcd-efgh"}}, 1280, 720);
    auto viewer = std::make_shared<std::shared_ptr<ViewerEngine>>(ViewerEngine::connect(options, nullptr, viewerLog, media));
    std::weak_ptr<ViewerEngine> weakViewer = *viewer;

    ASSERT_TRUE(viewerLog->log.waitUntil(streaming));
    ASSERT_TRUE(hostLog->log.waitUntil([](const auto& events) { return readySession(events).has_value(); }));
    std::uint64_t session = 0;
    {
        std::lock_guard lock(hostLog->log.mutex);
        session = *readySession(hostLog->log.items);
    }
    // The viewer lets go of its last reference on its media thread, at the first frame.
    {
        std::lock_guard lock(media->mutex);
        media->onFirstVideo = [viewer] { viewer->reset(); };
    }
    const Data frame{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(host->submitVideo(session, frame, true), std::optional<std::uint32_t>(0));
    ASSERT_TRUE(media->video.waitUntil([](const auto& frames) { return !frames.empty(); }));
    {
        std::lock_guard lock(media->video.mutex);
        EXPECT_EQ(media->video.items[0].data, frame);
        EXPECT_TRUE(media->video.items[0].isKeyframe);
        EXPECT_EQ(media->video.threads[0], "orb-view-media");
    }
    {
        std::lock_guard lock(viewerLog->log.mutex);
        for (const auto& t : viewerLog->log.threads) EXPECT_EQ(t, "orb-view-events");
    }
    {
        std::lock_guard lock(hostLog->log.mutex);
        for (const auto& t : hostLog->log.threads) EXPECT_EQ(t, "orb-host-events");
    }
    for (int i = 0; i < 500 && !weakViewer.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weakViewer.expired());
    host->stop();
    host.reset();
    waitUntilLetGo();
}

// The final report of the file with `tag`: one with where it was saved or why it failed.
std::optional<FileProgress> finalReport(const std::vector<ViewerEvent>& events, std::uint64_t tag) {
    for (const auto& e : events)
        if (const auto* f = std::get_if<ViewerEvent::file>(&e.value);
            f && f->progress.tag == tag && (f->progress.savedAs || f->progress.error))
            return f->progress;
    return std::nullopt;
}

void filesThroughTheInterface();
TEST(ViewerEngineObject, FilesAreSentAndCancelledThroughTheInterface) {
    try {
        filesThroughTheInterface();
    } catch (const EngineError& e) {
        ADD_FAILURE() << e.description();
    }
}

void filesThroughTheInterface() {
    platform::TempFolder downloads{"viewer-object-dl"};
    platform::TempFolder source{"viewer-object-src"};
    std::ofstream(source.path() / "notes.txt") << "twelve bytes";

    const auto hostLog = std::make_shared<HostLog>();
    const auto hostKey = softwareSigner();
    HostOptions hostOptions = HostOptions::init("127.0.0.1:0", "127.0.0.1:0");
    hostOptions.downloadFolder = downloads.path().string();
    std::shared_ptr<HostEngine> host = HostEngine::start(hostOptions, hostKey, memorySecretStore(), hostLog);
    std::weak_ptr<HostEngine> weakHost = host;
    {
        // Files come only from accounts: this host knows the viewer's device.
        std::lock_guard lock(hostLog->log.mutex);
        hostLog->log.react = [weakHost](const HostEvent& e) {
            const auto h = weakHost.lock();
            if (!h) return;
            if (const auto* a = std::get_if<HostEvent::approvalRequested>(&e.value)) h->approve(a->request.id, true);
            if (const auto* v = std::get_if<HostEvent::verifyAccount>(&e.value))
                h->accountVerified(v->check.conn,
                                   AccountVerdict{DeviceRecord{v->check.uid, std::nullopt, v->check.publicKey}, true, false, std::nullopt});
        };
    }
    const auto viewerLog = std::make_shared<ViewerLog>();
    ViewerOptions options = ViewerOptions::init("127.0.0.1", host->controlPort(), hostKey->publicKey(),
                                                ViewerCredential{ViewerCredential::account{"uid-1", std::nullopt}}, 1280, 720);
    options.protocol = ProtocolVersion::v3;
    options.files = true;
    std::shared_ptr<ViewerEngine> viewer = ViewerEngine::connect(options, softwareSigner(), viewerLog, std::make_shared<Media>());
    ASSERT_TRUE(viewerLog->log.waitUntil(streaming));
    // The host takes files once it has the viewer ready, which may come just after the viewer streams.
    ASSERT_TRUE(hostLog->log.waitUntil([](const auto& events) { return readySession(events).has_value(); }));

    viewer->cancelFile(12345);  // not in the queue: nothing happens
    const std::uint64_t tag = viewer->sendFile((source.path() / "notes.txt").string());
    std::optional<FileProgress> report;
    ASSERT_TRUE(viewerLog->log.waitUntil([&](const auto& events) { return (report = finalReport(events, tag)).has_value(); }));
    ASSERT_TRUE(report->savedAs) << report->error.value_or("");
    EXPECT_EQ(report->savedAs, std::optional<std::string>("notes.txt"));
    std::ifstream saved(downloads.path() / "notes.txt");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_EQ(text.str(), "twelve bytes");

    // The engine's typed refusal crosses as the declared error.
    try {
        (void)viewer->sendFile((source.path() / "missing").string());
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e, (EngineError{EngineError::NotAllowed{"missing cannot be read"}})) << e.description();
    }
    viewer->stop();
    viewer.reset();
    host->stop();
    host.reset();
    waitUntilLetGo();
}

TEST(ViewerEngineObject, ConnectRefusalsAreTypedErrors) {
    const auto viewerLog = std::make_shared<ViewerLog>();
    ViewerOptions options = ViewerOptions::init("127.0.0.1", 9, {}, ViewerCredential{ViewerCredential::guest{"Ann", "x"}}, 1, 1);
    try {
        (void)ViewerEngine::connect(options, nullptr, viewerLog, std::make_shared<Media>());
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_TRUE(std::holds_alternative<EngineError::InvalidArgument>(e.value));
    }
    EXPECT_EQ(coreHandleMap<ViewerListener>().size(), 0u);
    EXPECT_EQ(coreHandleMap<MediaSink>().size(), 0u);
}

}  // namespace
}  // namespace OrbenvaileEngine
