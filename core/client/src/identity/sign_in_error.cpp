#include "orbenvaile/client/identity/sign_in_error.hpp"

namespace orbenvaile::client {

std::string SignInError::text() const {
    switch (kind) {
        case Kind::NotConfigured: return "Sign-in is not available yet.";
        case Kind::BadAnswer: return "The sign-in response could not be verified.";
        case Kind::Unverified: return "The account could not be verified.";
        case Kind::Refused: return "Sign-in was refused (" + payload + ").";
        case Kind::PrivatePreview: return "Orbenvaile is in private preview. This account isn't on the list yet.";
        case Kind::RecentSignInRequired: return "Sign in again to confirm it is you, then delete the account.";
        case Kind::NotSaved: return "The account could not be saved: " + payload;
        case Kind::Network: return "Sign-in could not reach the server: " + payload;
    }
    return {};
}

model::AccountError SignInError::to_account_error() const {
    using E = model::AccountError;
    switch (kind) {
        case Kind::NotConfigured:
        case Kind::BadAnswer:
        case Kind::NotSaved:
            return E{E::Other{text()}};
        case Kind::Unverified:
        case Kind::Refused:
        case Kind::PrivatePreview:
            return E{E::Refused{text()}};
        case Kind::RecentSignInRequired:
            return E{E::RecentSignInRequired{}};
        case Kind::Network:
            return E{E::Network{payload}};
    }
    return E{E::Other{text()}};
}

}  // namespace orbenvaile::client
