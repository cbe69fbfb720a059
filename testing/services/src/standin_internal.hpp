// Helpers the stand-in's parts share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Response;
}

namespace orbenvaile::standin {

std::string percent_decode(std::string_view text, bool plus_is_space);
std::map<std::string, std::string> form_decode(std::string_view body);
nlohmann::json error_json(int code, const std::string& message, const std::string& status);
void reply(httplib::Response& res, int status, const nlohmann::json& body);
std::string rfc3339_us(std::int64_t us);

}  // namespace orbenvaile::standin
