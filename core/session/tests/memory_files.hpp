// Files in memory for the viewer's file queue: a missing path refuses to open, a file's content
// can shrink after it was queued, and discarded archives are remembered.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "orbenvaile/session/viewer_file_queue.hpp"

namespace orbenvaile::session::testing {

class MemoryFiles : public FileOpener {
public:
    std::map<std::string, Bytes> files;
    std::set<std::string> discarded;

    Result<std::unique_ptr<FileSource>, std::string> open(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return Err(std::string("no such file"));
        return std::unique_ptr<FileSource>(std::make_unique<Source>(it->second));
    }
    void discard_archive(const std::string& path) override { discarded.insert(path); }

private:
    struct Source : FileSource {
        explicit Source(const Bytes& b) : bytes(b) {}
        const Bytes& bytes;
        Result<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
            if (offset >= bytes.size()) return std::size_t{0};
            const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
            std::memcpy(out.data(), bytes.data() + offset, n);
            return n;
        }
    };
};

}  // namespace orbenvaile::session::testing
