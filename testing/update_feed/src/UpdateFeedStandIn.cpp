#include "testing/UpdateFeedStandIn.hpp"

#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orbenvaile/standin/test_ca.hpp"

namespace testing_update_feed {

namespace {

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace

std::string makeZip(const std::map<std::string, ArchiveFile>& files) {
    std::string pattern = (std::filesystem::temp_directory_path() / "update-archive-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(fd);
    int error = 0;
    zip_t* za = zip_open(pattern.c_str(), ZIP_TRUNCATE, &error);
    if (za == nullptr) throw std::runtime_error("cannot make a zip archive");
    for (const auto& [name, file] : files) {
        zip_source_t* source = zip_source_buffer(za, file.content.data(), file.content.size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("cannot add to the zip archive");
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         ((file.mode & 0170000u) != 0 ? file.mode : (0100000u | file.mode)) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("cannot write the zip archive");
    std::ifstream in(pattern, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(pattern);
    return bytes;
}

std::string isoDate(std::int64_t wallMs) {
    using namespace std::chrono;
    const sys_seconds at{duration_cast<seconds>(milliseconds{wallMs})};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

UpdateFeedStandIn::UpdateFeedStandIn() {
    date_ = isoDate(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    if (sodium_init() < 0) throw std::runtime_error("no libsodium");
    const auto keyPair = [](std::string& pk, std::string& sk) {
        pk.resize(crypto_sign_PUBLICKEYBYTES);
        sk.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    };
    std::string pk, otherPk;
    keyPair(pk, secretKey_);
    keyPair(otherPk, otherSecretKey_);
    publicKey_ = base64(pk);

    orbenvaile::standin::TestCa ca("Orbenvaile Update Test CA");
    caPem_ = ca.cert_pem();
    const auto tls = ca.issue({"localhost"}, {"127.0.0.1"});
    auto server = std::make_unique<httplib::SSLServer>(tls.cert.get(), tls.key.get());
    if (!server->is_valid()) throw std::runtime_error("update feed stand-in: server set-up failed");
    server->set_read_timeout(5);
    server->set_write_timeout(5);
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
        if (req.path == "/feed") {
            res.set_content(instead_ ? *instead_ : signedFeed(), "application/json");
            return;
        }
        const auto it = archives_.find(req.path);
        if (it == archives_.end()) {
            res.status = 404;
            return;
        }
        std::string body = it->second;
        if (wrongArchive_) body.back() = static_cast<char>(body.back() ^ 0x5a);  // same size, other bytes
        res.set_content(body, "application/zip");
    });
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("update feed stand-in: cannot bind to 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    server_ = std::move(server);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

UpdateFeedStandIn::~UpdateFeedStandIn() {
    server_->stop();
    thread_.join();
}

std::string UpdateFeedStandIn::base() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string UpdateFeedStandIn::feedAddress() const { return base() + "/feed"; }

void UpdateFeedStandIn::publish(const Release& release) {
    const std::string archive = makeZip(release.files);
    const std::string path = "/archive/orbenvaile-" + release.version + ".zip";
    nlohmann::json item{{"version", release.version},
                        {"displayVersion", release.displayVersion},
                        {"archive", base() + path},
                        {"size", archive.size()},
                        {"sha256", sha256Hex(archive)},
                        {"page", base() + "/releases/" + release.displayVersion}};
    std::lock_guard lock(mutex_);
    archives_[path] = archive;
    items_.push_back(item.dump());
}

void UpdateFeedStandIn::signAt(std::int64_t sequence, std::string date) {
    std::lock_guard lock(mutex_);
    sequence_ = sequence;
    date_ = std::move(date);
}

std::string UpdateFeedStandIn::currentFeed() const {
    std::lock_guard lock(mutex_);
    return signedFeed();
}

void UpdateFeedStandIn::serveInstead(std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    instead_ = std::move(body);
}

void UpdateFeedStandIn::signWithAnotherKey(bool on) {
    std::lock_guard lock(mutex_);
    anotherKey_ = on;
}

void UpdateFeedStandIn::serveWrongArchive(bool on) {
    std::lock_guard lock(mutex_);
    wrongArchive_ = on;
}

int UpdateFeedStandIn::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string UpdateFeedStandIn::signedFeed() const {
    std::string document =
        "{\"sequence\":" + std::to_string(sequence_) + ",\"date\":" + nlohmann::json(date_).dump() + ",\"items\":[";
    for (std::size_t i = 0; i < items_.size(); ++i) document += (i ? "," : "") + items_[i];
    document += "]}";
    std::string signature(crypto_sign_BYTES, '\0');
    const std::string& key = anotherKey_ ? otherSecretKey_ : secretKey_;
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(document.data()), document.size(),
                         reinterpret_cast<const unsigned char*>(key.data()));
    return nlohmann::json{{"feed", document}, {"signature", base64(signature)}}.dump();
}

}  // namespace testing_update_feed
