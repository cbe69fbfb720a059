#include "Orbenvaile/updater/platform/CurlUpdateFetcher.hpp"

#include <curl/curl.h>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace Orbenvaile::updater::platform {

namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Where received bytes go; false stops the transfer.
struct Sink {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool overLimit = false;
    std::function<bool(const char*, std::size_t)> take;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->received + n > sink->limit) {
        sink->overLimit = true;
        return 0;
    }
    sink->received += n;
    return sink->take(data, n) ? n : 0;
}

std::optional<std::string> perform(const std::string& address, Sink& sink, const CurlUpdateFetcher::Options& options) {
    if (address.rfind("https://", 0) != 0) return "only https addresses are fetched";
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return "no transfer could be set up";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_blob blob{};
    if (options.caPem) {
        blob.data = const_cast<char*>(options.caPem->data());
        blob.len = options.caPem->size();
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    const CURLcode code = curl_easy_perform(c);
    if (sink.overLimit) return "the server sent more than expected";
    if (code != CURLE_OK) return curl_easy_strerror(code);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return "the server answered " + std::to_string(status);
    return std::nullopt;
}

}  // namespace

UpdateFetcher::Fetched CurlUpdateFetcher::fetch(const std::string& address, std::size_t limit) {
    Fetched out;
    Sink sink;
    sink.limit = limit;
    sink.take = [&out](const char* data, std::size_t n) {
        out.body.append(data, n);
        return true;
    };
    out.error = perform(address, sink, options_);
    if (out.error) out.body.clear();
    return out;
}

std::optional<std::string> CurlUpdateFetcher::download(const std::string& address, int into, std::uint64_t limit) {
    bool written = true;
    Sink sink;
    sink.limit = limit;
    sink.take = [into, &written](const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t done = ::write(into, data, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return written = false;
            data += done;
            n -= static_cast<std::size_t>(done);
        }
        return true;
    };
    auto problem = perform(address, sink, options_);
    if (!written) return "the download cannot be written";
    return problem;
}

}  // namespace Orbenvaile::updater::platform
