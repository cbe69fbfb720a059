// The application side's error of the interface machinery itself: a value from the core that
// cannot be read, or a call that ended abnormally.
#pragma once

#include <exception>
#include <string>

namespace OrbenvaileEngine {

class CoreInternalError : public std::exception {
public:
    enum class Case {
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCoreCallStatusCode,
        unexpectedCoreCallError,
        unexpectedStaleHandle,
        corePanic,
    };

    explicit CoreInternalError(Case c);
    // The core failed unexpectedly with `message` (status 2).
    static CoreInternalError corePanic(std::string message);

    Case kind() const { return case_; }
    // The fixed description of the case; for corePanic the core's message.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const CoreInternalError& o) const { return case_ == o.case_ && description_ == o.description_; }

private:
    CoreInternalError(Case c, std::string description) : case_(c), description_(std::move(description)) {}

    Case case_;
    std::string description_;
};

}  // namespace OrbenvaileEngine
