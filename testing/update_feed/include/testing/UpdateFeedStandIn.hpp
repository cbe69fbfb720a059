// A stand-in for the update feed, for tests only: HTTPS on 127.0.0.1 with a certificate of a
// test-time authority, a feed signed with an Ed25519 key made at test time, and the archives it
// names. Faults are switched per test: a signature by another key, an archive whose bytes differ
// from what the feed declares, an older signed feed served again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_update_feed {

struct ArchiveFile {
    std::string content;
    unsigned mode = 0644;
};

struct Release {
    std::string version;
    std::string displayVersion;
    std::map<std::string, ArchiveFile> files;  // paths inside the archive
};

// A zip archive of `files`, with their Unix modes.
std::string makeZip(const std::map<std::string, ArchiveFile>& files);

// "YYYY-MM-DDTHH:MM:SSZ" of wall-clock milliseconds, as a feed is dated.
std::string isoDate(std::int64_t wallMs);

class UpdateFeedStandIn {
public:
    UpdateFeedStandIn();
    ~UpdateFeedStandIn();

    // Base64 of the public key that verifies the feed.
    std::string publicKey() const { return publicKey_; }
    // The authority's certificate, for the client to trust.
    std::string caPem() const { return caPem_; }
    std::string feedAddress() const;
    std::string base() const;

    // Adds `release` to the feed, its archive served beside it.
    void publish(const Release& release);

    // The sequence and date the feed is signed with from now on; sequence 1 and the time the
    // stand-in was made unless set. `date` is taken as it is, so a test can sign a malformed one.
    void signAt(std::int64_t sequence, std::string date);
    // The body the feed serves now, signed: a test keeps it to serve again later.
    std::string currentFeed() const;
    // Serves `body` as the feed instead of the current one; none goes back to the current one.
    void serveInstead(std::optional<std::string> body);

    // Faults.
    void signWithAnotherKey(bool on);
    void serveWrongArchive(bool on);

    // How many times `path` was asked for.
    int hits(const std::string& path) const;

private:
    std::string signedFeed() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string publicKey_;
    std::string secretKey_;
    std::string otherSecretKey_;
    std::string caPem_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::map<std::string, std::string> archives_;
    std::map<std::string, int> hits_;
    std::int64_t sequence_ = 1;
    std::string date_;
    std::optional<std::string> instead_;
    bool anotherKey_ = false;
    bool wrongArchive_ = false;
};

}  // namespace testing_update_feed
