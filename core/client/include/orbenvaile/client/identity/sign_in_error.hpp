// The failure of all identity-service work, with its user text and its AccountError.
#pragma once

#include <string>

#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client {

struct SignInError {
    enum class Kind {
        NotConfigured,
        BadAnswer,
        Unverified,
        Refused,  // payload: the service's error code
        PrivatePreview,
        RecentSignInRequired,
        NotSaved,  // payload: the store's text
        Network,   // payload: the transport failure's text
    };
    Kind kind = Kind::NotConfigured;
    std::string payload;

    static SignInError not_configured() { return {Kind::NotConfigured, {}}; }
    static SignInError bad_answer() { return {Kind::BadAnswer, {}}; }
    static SignInError unverified() { return {Kind::Unverified, {}}; }
    static SignInError refused(std::string code) { return {Kind::Refused, std::move(code)}; }
    static SignInError private_preview() { return {Kind::PrivatePreview, {}}; }
    static SignInError recent_sign_in_required() { return {Kind::RecentSignInRequired, {}}; }
    static SignInError not_saved(std::string why) { return {Kind::NotSaved, std::move(why)}; }
    static SignInError network(std::string why) { return {Kind::Network, std::move(why)}; }

    // The user text of the kind, with the payload filled in.
    std::string text() const;
    model::AccountError to_account_error() const;

    bool operator==(const SignInError&) const = default;
};

}  // namespace orbenvaile::client
