// Feed and archive transfers over HTTPS with libcurl. Only https addresses are fetched, redirects
// are not followed, and a body past its limit is cut off and refused.
#pragma once

#include <optional>
#include <string>

#include "Orbenvaile/updater/Updater.hpp"

namespace Orbenvaile::updater::platform {

class CurlUpdateFetcher final : public UpdateFetcher {
public:
    struct Options {
        long timeoutSeconds = 600;
        long connectTimeoutSeconds = 30;
        // PEM certificates trusted in place of the system's (a private deployment, or tests).
        std::optional<std::string> caPem;
    };

    CurlUpdateFetcher() = default;
    explicit CurlUpdateFetcher(Options options) : options_(std::move(options)) {}

    Fetched fetch(const std::string& address, std::size_t limit) override;
    std::optional<std::string> download(const std::string& address, int into, std::uint64_t limit) override;

private:
    Options options_;
};

}  // namespace Orbenvaile::updater::platform
