#include "orbenvaile/session/viewer_file_queue.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "orbenvaile/session/host_checks.hpp"

namespace orbenvaile::session {

namespace {

constexpr const char* kReadFailed = "a file could not be read: ";

// What the first chunk names: the last component of the path that is read (for a folder, its
// archive), with bytes that are not UTF-8 replaced; empty when the path has none.
std::string wire_name(const std::string& path) {
    return cut_text_utf16(std::filesystem::path(path).filename().string(), std::numeric_limits<std::size_t>::max() / 4);
}

}  // namespace

std::uint64_t ViewerFileQueue::queue(QueuedFile file, const FileChunkSink& sink) {
    OutgoingFile f;
    f.tag = next_tag_++;
    f.id = next_id_++;
    f.file = std::move(file);
    files_.push_back(std::move(f));
    const std::uint64_t tag = files_.back().tag;
    pump(sink);
    return tag;
}

void ViewerFileQueue::pump(const FileChunkSink& sink) {
    // A head that fails leaves the queue; the next one starts now rather than at some later,
    // unrelated event, so a failed file never stalls the files behind it.
    while (!files_.empty() && !pump_head(sink)) {
    }
}

bool ViewerFileQueue::pump_head(const FileChunkSink& sink) {
    OutgoingFile& f = files_.front();
    if (!f.source) {
        auto opened = opener_.open(f.file.path);
        if (!opened) {
            finish(files_.begin(), std::nullopt, kReadFailed + opened.error());
            return false;
        }
        f.source = std::move(opened.value());
    }
    const std::uint64_t size = f.file.size;
    if (f.sent - f.acknowledged >= send_window || (f.started && f.sent >= size)) return true;

    // Read every chunk the window allows before sending any: a file that fails part-way sends
    // nothing more.
    std::vector<wire::FileChunk> chunks;
    std::uint64_t at = f.sent;
    bool first = !f.started;
    do {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, chunk_size));
        Bytes data(want);
        std::size_t got = 0;
        while (got < want) {
            auto n = f.source->read_at(at + got, std::span<std::uint8_t>(data).subspan(got));
            if (!n) {
                finish(files_.begin(), std::nullopt, kReadFailed + n.error());
                return false;
            }
            if (n.value() == 0) {
                finish(files_.begin(), std::nullopt,
                       std::string(kReadFailed) + "the file is shorter than when it was dropped");
                return false;
            }
            got += std::min(n.value(), want - got);
        }
        wire::FileChunk chunk;
        chunk.id = f.id;
        if (first) {
            chunk.name = wire_name(f.file.path);
            chunk.size = size;
            if (f.file.packed) chunk.unpack = true;
        }
        chunk.data = std::move(data);
        chunks.push_back(std::move(chunk));
        first = false;
        at += want;
    } while (at < size && at - f.acknowledged < send_window);

    // Only what the channel took counts as sent; the rest is read again on the next pump.
    bool any_sent = false;
    for (const auto& chunk : chunks) {
        if (!sink(chunk)) break;
        f.started = true;
        f.sent += chunk.data.size();
        any_sent = true;
    }
    if (any_sent) report(f, std::nullopt, std::nullopt);
    return true;
}

void ViewerFileQueue::on_ack(const wire::FileAck& ack, const FileChunkSink& sink) {
    if (files_.empty() || files_.front().id != ack.id) return;
    OutgoingFile& f = files_.front();
    f.acknowledged = std::min(std::max(f.acknowledged, ack.received), f.sent);
    if (ack.saved_as || ack.error) finish(files_.begin(), ack.saved_as, ack.error);
    pump(sink);
}

void ViewerFileQueue::cancel(std::uint64_t tag, const FileChunkSink& sink) {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const OutgoingFile& f) { return f.tag == tag; });
    if (it == files_.end()) return;
    if (it->started) {
        wire::FileChunk chunk;
        chunk.id = it->id;
        chunk.cancel = true;
        (void)sink(chunk);
    }
    finish(it, std::nullopt, std::string("cancelled"));
    pump(sink);
}

void ViewerFileQueue::session_ended() {
    while (!files_.empty()) finish(files_.begin(), std::nullopt, std::string("the session ended before it arrived"));
}

void ViewerFileQueue::reconnected(bool takes_files, const FileChunkSink& sink) {
    if (!files_.empty() && files_.front().started) {
        if (!takes_files) {
            finish(files_.begin(), std::nullopt, std::string("the session ended before it arrived"));
        } else {
            OutgoingFile& head = files_.front();
            head.sent = head.acknowledged = 0;
            head.started = false;
        }
    }
    if (takes_files) pump(sink);
}

std::vector<model::FileProgress> ViewerFileQueue::take_progress() {
    return std::exchange(progress_, {});
}

void ViewerFileQueue::finish(std::deque<OutgoingFile>::iterator it, std::optional<std::string> saved_as,
                             std::optional<std::string> error) {
    OutgoingFile f = std::move(*it);
    files_.erase(it);
    f.source.reset();
    if (f.file.packed) opener_.discard_archive(f.file.path);
    report(f, std::move(saved_as), std::move(error));
}

void ViewerFileQueue::report(const OutgoingFile& f, std::optional<std::string> saved_as,
                             std::optional<std::string> error) {
    model::FileProgress p;
    p.tag = f.tag;
    p.name = f.file.name;
    p.sent = f.sent;
    p.size = f.file.size;
    p.saved_as = std::move(saved_as);
    p.error = std::move(error);
    progress_.push_back(std::move(p));
}

}  // namespace orbenvaile::session
