// Service addresses parsed once by curl's own URL parser and handed to the transfer as parsed.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace orbenvaile::client::http {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// The parsed address when it is one the core may use, else null.
CurlUrl parse_service_url(std::string_view url);

}  // namespace orbenvaile::client::http
