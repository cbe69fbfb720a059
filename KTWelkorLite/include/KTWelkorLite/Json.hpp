// The component's one JSON writer: compact, the keys of every object sorted, "/" written as "\/",
// numbers in their shortest form (2500, not 2500.0), non-finite numbers refused.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace KTWelkorLite {

// lowerCamelCase to snake_case: identifierForVendor -> identifier_for_vendor.
std::string snakeCase(std::string_view camel);

// Throws WelkorError::invalidProperty("Numbers must be finite") for NaN or an infinity.
std::string writeJson(const nlohmann::json& value);
void writeJson(const nlohmann::json& value, std::string& out);

}  // namespace KTWelkorLite
