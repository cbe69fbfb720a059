#include "OrbenvaileEngine/CoreInternalError.hpp"

namespace OrbenvaileEngine {
namespace {

const char* describe(CoreInternalError::Case c) {
    using Case = CoreInternalError::Case;
    switch (c) {
        case Case::bufferOverflow: return "Reading the requested value would read past the end of the buffer";
        case Case::incompleteData: return "The buffer still has data after lifting its containing value";
        case Case::unexpectedOptionalTag: return "Unexpected optional tag; should be 0 or 1";
        case Case::unexpectedEnumCase: return "Raw enum value doesn't match any cases";
        case Case::unexpectedNullPointer: return "Raw pointer value was null";
        case Case::unexpectedCoreCallStatusCode: return "Unexpected core call status code";
        case Case::unexpectedCoreCallError: return "CALL_ERROR but no errorClass specified";
        case Case::unexpectedStaleHandle: return "The object in the handle map has been dropped already";
        case Case::corePanic: return "The core failed unexpectedly";
    }
    return "";
}

}  // namespace

CoreInternalError::CoreInternalError(Case c) : CoreInternalError(c, describe(c)) {}

CoreInternalError CoreInternalError::corePanic(std::string message) {
    if (message.empty()) message = describe(Case::corePanic);
    return CoreInternalError(Case::corePanic, std::move(message));
}

}  // namespace OrbenvaileEngine
