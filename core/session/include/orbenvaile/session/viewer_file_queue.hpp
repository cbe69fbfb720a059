// The viewer's outgoing file queue: files go to the host one after the other as `file` chunks,
// at most 256 KiB ahead of the host's acknowledgements. It does no input or output itself: it reads
// through a `FileOpener` and hands chunks to a sink (the viewer machine's file-message step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/wire/control_message.hpp"

namespace orbenvaile::session {

// One file opened for reading. Reads go by offset, so that a chunk the channel did not take can
// be read again on the next pump.
class FileSource {
public:
    virtual ~FileSource() = default;
    // Up to out.size() bytes from offset; the count read (0 at the end) or the error text.
    virtual Result<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// The queue's access to files. The engine gives one over the file system; tests give one in memory.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual Result<std::unique_ptr<FileSource>, std::string> open(const std::string& path) = 0;
    // A packed folder's archive left the queue: its temporary folder can go.
    virtual void discard_archive(const std::string& path) = 0;
};

// What `queue` takes: a file the engine has already looked at (and packed, for a folder).
struct QueuedFile {
    std::string path;   // its last component is the first chunk's `name`
    std::string name;   // shown in progress: the file's or the folder's own name
    std::uint64_t size = 0;
    bool packed = false;  // a folder's archive: the host unpacks it
};

// Hands one chunk to the control channel; false when the channel did not take it.
using FileChunkSink = std::function<bool(const wire::FileChunk&)>;

class ViewerFileQueue {
public:
    static constexpr std::size_t chunk_size = 65536;
    static constexpr std::uint64_t send_window = 262144;

    explicit ViewerFileQueue(FileOpener& opener) : opener_(opener) {}

    // Appends the file, pumps, and returns its tag.
    std::uint64_t queue(QueuedFile file, const FileChunkSink& sink);
    // Sends what the window allows of the head; a head that cannot be read is given up and the
    // next file begins at once.
    void pump(const FileChunkSink& sink);
    void on_ack(const wire::FileAck& ack, const FileChunkSink& sink);
    void cancel(std::uint64_t tag, const FileChunkSink& sink);
    // The session ended for good: every queued file fails.
    void session_ended();
    // A new connection was welcomed. The host dropped whatever it had of the head, so a head that
    // had started goes again from its first byte when the host takes files, and fails otherwise.
    void reconnected(bool takes_files, const FileChunkSink& sink);

    bool empty() const { return files_.empty(); }
    std::size_t size() const { return files_.size(); }
    // Progress reports in the order they happened.
    std::vector<model::FileProgress> take_progress();

private:
    struct OutgoingFile {
        std::uint64_t tag = 0;
        std::uint32_t id = 0;
        QueuedFile file;
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0;
        std::unique_ptr<FileSource> source;
        bool started = false;
    };

    // Returns false when the head failed and was removed.
    bool pump_head(const FileChunkSink& sink);
    void finish(std::deque<OutgoingFile>::iterator it, std::optional<std::string> saved_as,
                std::optional<std::string> error);
    void report(const OutgoingFile& f, std::optional<std::string> saved_as, std::optional<std::string> error);

    FileOpener& opener_;
    std::deque<OutgoingFile> files_;
    std::uint64_t next_tag_ = 1;
    std::uint32_t next_id_ = 1;
    std::vector<model::FileProgress> progress_;
};

}  // namespace orbenvaile::session
