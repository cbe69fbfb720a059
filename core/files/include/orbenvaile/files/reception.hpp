// The host's reception of one session's files: chunks go into a ".part" file in the download
// folder, and the finished file moves to a free name (or, for a folder archive, goes to an unpack
// job that runs off the host task). Every chunk that starts or continues a file gets one answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orbenvaile/model/result.hpp"
#include "orbenvaile/wire/control_message.hpp"

namespace orbenvaile::files {

struct FileOutcome {
    wire::FileAck ack;
    std::optional<std::string> saved_path;  // the full path of a saved file or folder
};

struct UnpackJob {
    std::string temp_path;
    std::string folder;
    std::shared_ptr<std::atomic<bool>> unpacking;
    std::uint32_t id = 0;
    std::uint64_t received = 0;
};

// What one chunk leads to: an answer now, a job whose outcome answers later, or nothing.
struct ChunkResult {
    std::optional<FileOutcome> answer;
    std::optional<UnpackJob> job;
};

using FreeSpace = std::function<Result<std::uint64_t, std::string>(const std::string&)>;

class IncomingFiles {
public:
    explicit IncomingFiles(std::string folder, FreeSpace free = {});
    // A file being received is abandoned (its ".part" file removed).
    ~IncomingFiles();
    IncomingFiles(const IncomingFiles&) = delete;
    IncomingFiles& operator=(const IncomingFiles&) = delete;

    ChunkResult receive(const wire::FileChunk& chunk);
    bool receiving() const { return current_.has_value(); }

private:
    struct Current {
        std::string name;
        std::string temp_path;
        std::uint64_t size = 0;
        std::uint64_t received = 0;
        int fd = -1;
        std::uint32_t id = 0;
        bool unpack = false;
    };
    void abandon();
    FileOutcome failed(std::uint32_t id, std::string error) const;

    std::string folder_;
    FreeSpace free_;
    std::optional<Current> current_;
    std::shared_ptr<std::atomic<bool>> unpacking_ = std::make_shared<std::atomic<bool>>(false);
};

// Runs on a blocking thread: unpacks, removes the archive, clears the flag.
FileOutcome run_unpack_job(const UnpackJob& job);

}  // namespace orbenvaile::files
