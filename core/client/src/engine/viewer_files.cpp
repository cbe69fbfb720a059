// Sending files and folders: the engine's side of the outgoing file queue. Looking at a path and
// packing a folder run on the caller's thread without the lock; queueing and pumping run under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "orbenvaile/client/engine/viewer_engine.hpp"
#include "orbenvaile/files/files.hpp"
#include "viewer_shared.hpp"

namespace orbenvaile::client::engine {

namespace {

class FdSource final : public session::FileSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ~FdSource() override { ::close(fd_); }
    Result<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return Err(std::system_category().message(errno));
        }
    }

private:
    int fd_;
};

model::EngineError not_allowed(std::string reason) {
    return model::EngineError{model::EngineError::NotAllowed{std::move(reason)}};
}

}  // namespace

Result<std::unique_ptr<session::FileSource>, std::string> DiskFiles::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(std::system_category().message(errno));
    return std::unique_ptr<session::FileSource>(std::make_unique<FdSource>(fd));
}

void DiskFiles::discard_archive(const std::string& path) { files::discard_folder_archive(path); }

void ViewerShared::report_files() {
    for (auto& progress : outgoing_files.take_progress())
        pending_events.push_back(model::ViewerEvent{model::ViewerEvent::File{std::move(progress)}});
}

Result<std::uint64_t, model::EngineError> ViewerEngine::send_file(std::string path) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) return Err(not_allowed("the session has ended"));
        if (!shared_->machine->takes_files()) return Err(not_allowed("this host does not take files"));
    }
    std::string name = std::filesystem::path(path).filename().string();
    bool packed = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        auto archive = files::make_folder_archive(path);
        if (!archive) return Err(model::EngineError{model::EngineError::Io{archive.error()}});
        name = std::filesystem::path(path).filename().string();
        path = archive.value();
        packed = true;
    }
    const bool readable = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!readable) {
        if (packed) files::discard_folder_archive(path);
        return Err(not_allowed(name + " cannot be read"));
    }
    std::uint64_t tag = 0;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) {
            if (packed) files::discard_folder_archive(path);
            return Err(not_allowed("the session has ended"));
        }
        shared_->machine->set_time(shared_->now_us());
        tag = shared_->outgoing_files.queue(
            session::QueuedFile{std::move(path), std::move(name), static_cast<std::uint64_t>(st.st_size), packed},
            shared_->file_sink());
        shared_->report_files();
    }
    shared_->signal();
    return tag;
}

void ViewerEngine::cancel_file(std::uint64_t tag) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->machine->set_time(shared_->now_us());
        shared_->outgoing_files.cancel(tag, shared_->file_sink());
        shared_->report_files();
    }
    shared_->signal();
}

}  // namespace orbenvaile::client::engine
