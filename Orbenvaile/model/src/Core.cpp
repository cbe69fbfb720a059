#include "Orbenvaile/model/Core.hpp"

namespace Orbenvaile {

CoreError::CoreError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
    message_ = message();
}

std::string CoreError::message() const {
    switch (kind_) {
    case Kind::notAllowed:
    case Kind::network:
    case Kind::other: return reason_;
    case Kind::cancelled: return "Cancelled.";
    case Kind::notSignedIn: return "You are not signed in.";
    case Kind::recentSignInRequired: return "Please sign in again to confirm it is you.";
    }
    return reason_;
}

}  // namespace Orbenvaile
