// The keyed encoding of the control service's values, as JSON objects whose keys are the field
// names. Nothing in the system sends these; they exist so the values can be written out and
// read back whole. A date is written as whole milliseconds since the Unix epoch.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "OrbenvaileHelperAPI/ControlStart.hpp"
#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"
#include "OrbenvaileHelperAPI/HelperStatus.hpp"

namespace OrbenvaileHelperAPI {

// Why decoding failed; the whole value is refused.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
    DecodingError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

nlohmann::json encode(const ControlStart& value);
nlohmann::json encode(const CurtainStatus& value);
nlohmann::json encode(const HelperStatus& value);
nlohmann::json encode(TapState value);
nlohmann::json encode(const HelperInputEvent& value);

// Each throws DecodingError. Keys the type does not know are ignored; an optional field whose
// key is missing or null is absent.
ControlStart decodeControlStart(const nlohmann::json& json);
CurtainStatus decodeCurtainStatus(const nlohmann::json& json);
HelperStatus decodeHelperStatus(const nlohmann::json& json);
TapState decodeTapState(const nlohmann::json& json);
HelperInputEvent decodeHelperInputEvent(const nlohmann::json& json);

}  // namespace OrbenvaileHelperAPI
