#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"

#include "signal_stack/SignalStack.hpp"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace OrbenvaileMedia::v4l2 {
namespace {

namespace fs = std::filesystem;

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// The N of /dev/videoN, or -1.
int videoNumber(const std::string& name) {
    if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
    int n = 0;
    for (std::size_t i = 5; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The device's card name when it is a video capture node.
std::optional<std::string> captureCardName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A node we may not open still counts as a camera; opening it reports notAllowed.
        if (errno == EACCES || errno == EPERM) return fs::path(path).filename().string();
        return std::nullopt;
    }
    v4l2_capability cap{};
    const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(cap.card),
                       strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
}

struct Mapping {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

}  // namespace

struct V4l2CameraSource::Stream {
    int fd = -1;
    int wake = -1;  // an eventfd that ends the capture thread
    int width = 0;
    int height = 0;
    int lumaStride = 0;
    std::vector<Mapping> buffers;
    std::unique_ptr<dispatch::PixelBufferPool> pool;
    OnPicture onPicture;
    std::thread thread;

    void run();
    void deliver(const v4l2_buffer& buf);
};

void V4l2CameraSource::Stream::deliver(const v4l2_buffer& buf) {
    const auto& m = buffers[buf.index];
    const std::size_t ySize = static_cast<std::size_t>(lumaStride) * height;
    const int cStride = lumaStride / 2;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    const std::size_t cSize = static_cast<std::size_t>(cStride) * ch;
    if (buf.bytesused < ySize + 2 * cSize || m.length < ySize + 2 * cSize) return;
    const auto* base = static_cast<const std::uint8_t*>(m.start);
    auto picture = pool->take();
    for (int y = 0; y < height; ++y) {
        std::memcpy(picture->luma() + static_cast<std::ptrdiff_t>(y) * picture->lumaStride(), base + y * lumaStride, width);
    }
    const auto* u = base + ySize;
    const auto* v = u + cSize;
    for (int y = 0; y < ch; ++y) {
        auto* row = picture->chroma() + static_cast<std::ptrdiff_t>(y) * picture->chromaStride();
        for (int x = 0; x < cw; ++x) {
            row[2 * x] = u[y * cStride + x];
            row[2 * x + 1] = v[y * cStride + x];
        }
    }
    const std::int64_t timeUs = static_cast<std::int64_t>(buf.timestamp.tv_sec) * 1'000'000 + buf.timestamp.tv_usec;
    onPicture(picture, timeUs);
}

void V4l2CameraSource::Stream::run() {
    pthread_setname_np(pthread_self(), "orb-v4l2");
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int r = poll(fds, 2, 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buf) < 0) {
            if (errno == EAGAIN) continue;
            return;  // the device went away
        }
        if (buf.index < buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) deliver(buf);
        if (xioctl(fd, VIDIOC_QBUF, &buf) < 0) return;
    }
}

V4l2CameraSource::V4l2CameraSource(std::string deviceFolder, std::string byIdFolder)
    : deviceFolder_(std::move(deviceFolder)), byIdFolder_(std::move(byIdFolder)) {}

V4l2CameraSource::~V4l2CameraSource() { close(); }

std::vector<CameraDevice> V4l2CameraSource::devices() {
    std::map<int, std::string> nodes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(deviceFolder_, ec)) {
        const int n = videoNumber(entry.path().filename().string());
        if (n >= 0) nodes[n] = entry.path().string();
    }
    // udev's stable names, by the node they point at; the first in name order wins.
    std::map<std::string, std::string> stable;
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(byIdFolder_, ec)) links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        const auto target = fs::canonical(link, ec);
        if (!ec) stable.emplace(target.string(), link.filename().string());
    }
    std::vector<CameraDevice> out;
    for (const auto& [n, path] : nodes) {
        const auto name = captureCardName(path);
        if (!name) continue;
        const auto canonical = fs::canonical(path, ec);
        const auto it = ec ? stable.end() : stable.find(canonical.string());
        out.push_back({it != stable.end() ? it->second : path, *name});
    }
    return out;
}

std::string V4l2CameraSource::pathFor(const std::string& deviceId) const {
    if (deviceId.find('/') == std::string::npos) return (fs::path(byIdFolder_) / deviceId).string();
    return deviceId;
}

V4l2CameraSource::OpenStatus V4l2CameraSource::open(const std::string& deviceId) {
    close();
    // Only ids this source hands out: a by-id name or a /dev/videoN node of its folder.
    const bool byId = deviceId.find('/') == std::string::npos && !deviceId.empty() && deviceId != "." && deviceId != "..";
    const bool node = fs::path(deviceId).parent_path() == fs::path(deviceFolder_) &&
                      videoNumber(fs::path(deviceId).filename().string()) >= 0;
    if (!byId && !node) return OpenStatus::noCamera;
    const int fd = v4l2_open(pathFor(deviceId).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? OpenStatus::notAllowed : OpenStatus::noCamera;
    std::lock_guard lock(mutex_);
    fd_ = fd;
    return OpenStatus::ok;
}

V4l2CameraSource::Started V4l2CameraSource::start(int framesPerSecond, OnPicture onPicture) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || stream_) return {};
    auto stream = std::make_unique<Stream>();
    stream->fd = fd_;
    stream->onPicture = std::move(onPicture);

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 1280;
    format.fmt.pix.height = 720;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) return {};
    stream->width = static_cast<int>(format.fmt.pix.width);
    stream->height = static_cast<int>(format.fmt.pix.height);
    stream->lumaStride = static_cast<int>(std::max(format.fmt.pix.bytesperline, format.fmt.pix.width));
    try {
        stream->pool = std::make_unique<dispatch::PixelBufferPool>(stream->width, stream->height);
    } catch (const std::exception&) {
        return {};
    }

    bool holdsRate = false;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        parm.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(framesPerSecond)};
        if (xioctl(fd_, VIDIOC_S_PARM, &parm) == 0 && xioctl(fd_, VIDIOC_G_PARM, &parm) == 0) {
            const auto& t = parm.parm.capture.timeperframe;
            holdsRate = t.denominator != 0 &&
                        static_cast<double>(t.numerator) / t.denominator >= 0.99 / framesPerSecond;
        }
    }

    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) return {};
    auto unmapAll = [&] {
        for (auto& m : stream->buffers) {
            if (m.start != MAP_FAILED) v4l2_munmap(m.start, m.length);
        }
        stream->buffers.clear();
    };
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) break;
        Mapping m;
        m.length = buf.length;
        m.start = v4l2_mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (m.start == MAP_FAILED) break;
        stream->buffers.push_back(m);
        if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) break;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    stream->wake = eventfd(0, EFD_CLOEXEC);
    if (stream->buffers.size() != req.count || stream->wake < 0 || xioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
        unmapAll();
        if (stream->wake >= 0) ::close(stream->wake);
        return {};
    }
    Stream* s = stream.get();
    stream->thread = std::thread([s] {
        signal_stack::ensureForThisThread();
        s->run();
    });
    stream_ = std::move(stream);
    return {true, holdsRate};
}

void V4l2CameraSource::close() {
    std::unique_ptr<Stream> stream;
    int fd;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
        fd = std::exchange(fd_, -1);
    }
    if (stream) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stream->wake, &one, sizeof one);
        stream->thread.join();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd, VIDIOC_STREAMOFF, &type);
        for (auto& m : stream->buffers) v4l2_munmap(m.start, m.length);
        ::close(stream->wake);
    }
    if (fd >= 0) v4l2_close(fd);
}

}  // namespace OrbenvaileMedia::v4l2
