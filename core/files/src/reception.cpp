#include "orbenvaile/files/reception.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "orbenvaile/files/files.hpp"

namespace orbenvaile::files {

namespace {

std::string error_text(int code) { return std::system_category().message(code); }

// The last component of a path, with bytes that are not UTF-8 replaced.
std::string shown_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= name.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(name, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

IncomingFiles::IncomingFiles(std::string folder, FreeSpace free) : folder_(std::move(folder)), free_(std::move(free)) {
    if (!free_) free_ = [](const std::string& path) { return free_space(path); };
}

IncomingFiles::~IncomingFiles() { abandon(); }

void IncomingFiles::abandon() {
    if (!current_) return;
    ::close(current_->fd);
    ::unlink(current_->temp_path.c_str());
    current_.reset();
}

FileOutcome IncomingFiles::failed(std::uint32_t id, std::string error) const {
    return FileOutcome{wire::FileAck{id, 0, std::nullopt, std::move(error)}, std::nullopt};
}

ChunkResult IncomingFiles::receive(const wire::FileChunk& chunk) {
    if (chunk.cancel.value_or(false)) {
        if (current_ && current_->id == chunk.id) abandon();
        return {failed(chunk.id, "cancelled"), std::nullopt};
    }
    if (chunk.name && chunk.size) {
        abandon();
        const bool unpack = chunk.unpack.value_or(false);
        if (unpack && unpacking_->load()) return {failed(chunk.id, "the host is still unpacking the last folder"), {}};
        // The person's download folder may never have been made, or was removed: make it, as a
        // file manager would, rather than refuse every file.
        std::error_code made;
        std::filesystem::create_directories(folder_, made);
        if (made) return {failed(chunk.id, "the host cannot make its download folder: " + made.message()), {}};
        auto free = free_(folder_);
        if (!free) return {failed(chunk.id, "the host cannot write the file: " + free.error()), {}};
        if (free.value() < kFreeSpaceReserve || *chunk.size >= free.value() - kFreeSpaceReserve)
            return {failed(chunk.id, "not enough free space on the host"), {}};
        const std::string temp = (std::filesystem::path(folder_) / (".orbenvaile-" + random_hex_id() + ".part")).string();
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return {failed(chunk.id, "the host cannot write to " + shown_name(folder_) +
                                         " (has Orbenvaile been allowed to use that folder?)"),
                    {}};
        current_ = Current{clean_file_name(*chunk.name), temp, *chunk.size, 0, fd, chunk.id, unpack};
    }
    if (!current_ || current_->id != chunk.id) return {failed(chunk.id, "the host lost track of this file"), {}};
    Current& f = *current_;
    if (chunk.data.size() > f.size - f.received) {
        abandon();
        return {failed(chunk.id, "more data than the file's size"), {}};
    }
    for (std::size_t off = 0; off < chunk.data.size();) {
        const ssize_t n = ::write(f.fd, chunk.data.data() + off, chunk.data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string text = error_text(errno);
            abandon();
            return {failed(chunk.id, "the host could not write the file: " + text), {}};
        }
        off += static_cast<std::size_t>(n);
    }
    f.received += chunk.data.size();
    if (f.received < f.size) return {FileOutcome{wire::FileAck{f.id, f.received, std::nullopt, std::nullopt}, {}}, {}};

    Current done = std::move(*current_);
    current_.reset();
    ::close(done.fd);
    if (done.unpack) {
        unpacking_->store(true);
        return {std::nullopt, UnpackJob{done.temp_path, folder_, unpacking_, done.id, done.received}};
    }
    set_quarantine(done.temp_path);
    auto saved = save_under_free_name(done.temp_path, folder_, done.name);
    if (!saved) {
        ::unlink(done.temp_path.c_str());
        return {failed(done.id, "the host could not save the file: " + saved.error()), {}};
    }
    return {FileOutcome{wire::FileAck{done.id, done.received, shown_name(saved.value()), std::nullopt}, saved.value()},
            {}};
}

FileOutcome run_unpack_job(const UnpackJob& job) {
    auto unpacked = unpack_folder(job.temp_path, job.folder);
    FileOutcome outcome;
    if (unpacked) {
        outcome = FileOutcome{wire::FileAck{job.id, job.received, shown_name(unpacked.value()), std::nullopt},
                              unpacked.value()};
    } else {
        outcome = FileOutcome{
            wire::FileAck{job.id, 0, std::nullopt, "the host could not unpack the folder: " + unpacked.error().text()},
            std::nullopt};
    }
    ::unlink(job.temp_path.c_str());
    job.unpacking->store(false);
    return outcome;
}

}  // namespace orbenvaile::files
