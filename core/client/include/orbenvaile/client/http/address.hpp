// Which service addresses the core may use: https with a host, or plain http to a loopback IP
// literal only (copies of the services run on this machine).
#pragma once

#include <string_view>

namespace orbenvaile::client::http {

// Parsed by the same URL parser the client sends with (scheme lower-cased, IPv4 forms
// normalised), so what passes here is what goes out.
bool is_service_address(std::string_view url);

}  // namespace orbenvaile::client::http
