#include <algorithm>

#include "host_flags.hpp"
#include "orbenvaile/session/host_checks.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/peer_failures.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::session {
namespace {

std::string first_chars(std::string_view text, std::size_t n) { return take_chars(text, n); }

}  // namespace

// What a request put to the person says about any asker.
ApprovalRequest HostMachine::approval_request(std::uint64_t connection, const Connection& c,
                                              const std::string& name) const {
    ApprovalRequest r;
    r.id = connection;
    r.name = name;
    r.address = c.address;
    r.timeout_seconds = static_cast<std::int64_t>(approval_timeout_seconds(config_.approval_timeout_us));
    r.call = yes(c.hello->call);
    r.browser = is_browser(c);
    return r;
}

// ---- The auth message -------------------------------------------------------------------------

void HostMachine::on_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->hello || !c->secrets.has_keys() || c->session || c->pending_approval) return;
    const wire::Hello& hello = *c->hello;
    const std::string address = c->address;
    if (config_.calls_only && !yes(hello.call)) {
        send_failure(connection, CloseTag::NotACall, "this is a phone: it takes calls only", now_us);
        return;
    }
    if (is_browser(*c) && !allows_browsers_) {
        log_once_per_address("browser " + address,
                             "refused a browser (" + address + "): browsers are not allowed on this Mac (said once per address)");
        send_failure(connection, CloseTag::Browser, "this Mac does not allow browsers", now_us);
        return;
    }
    if (auth.account) {
        on_account_auth(connection, auth, now_us);
    } else {
        on_guest_auth(connection, auth, now_us);
    }
}

void HostMachine::on_guest_auth(std::uint64_t connection, const wire::Auth& auth, std::uint64_t now_us) {
    Connection& c = *find(connection);
    const wire::Hello& hello = *c.hello;
    const std::string address = c.address;
    if (yes(hello.account_authentication)) return protocol_fault(connection, "missing account proof", now_us);
    if (!hello.guest) {
        log_once_per_address("no secret " + address, "refused " + address +
                                                         ": it proved neither a guest code nor an account (said once per address)");
        send_failure(connection, CloseTag::NoSharedSecret, "this host takes a guest code or an account, not a secret",
                     now_us);
        return;
    }
    const std::string name = display_name_or_guest(hello.guest->name);
    // Invitations first: each is tried in order, every one computed.
    std::optional<std::size_t> invitation;
    for (std::size_t i = 0; i < invitations_.size(); ++i) {
        const auto proof = code_proof(c.secrets, invitations_[i], Side::Viewer);
        if (auth.proof.size() == 32 && crypto::equal_ct(proof, auth.proof) && !invitation) invitation = i;
    }
    if (invitation) {
        std::erase(unauthenticated_, connection);
        if (viewers_.size() >= config_.max_viewers) return refuse_viewer_limit(connection, now_us);
        log("'" + name + "' (" + address + ") comes in with an invitation from this Mac");
        Bytes spent = invitations_[*invitation];
        invitations_.erase(invitations_.begin() + static_cast<std::ptrdiff_t>(*invitation));
        push(host_out::InvitationUsed{spent});
        admit(connection, Admission{.guest_name = name, .guest_secret = std::string(as_text(spent)), .invited = true},
              false, true, now_us);
        return;
    }
    if (!guest_code_ || !can_prompt_) {
        log_once_per_address("no guests " + address, "refused guest '" + name + "' (" + address +
                                                         "): this host does not accept guests (said once per address)");
        send_failure(connection, CloseTag::NoGuests, "this host does not accept guests", now_us);
        return;
    }
    if (refused_guests_.contains(c.address_group, now_us)) {
        log_once_per_address("guest penalised " + address,
                             "refused guest '" + name + "' (" + address +
                                 "): the address was refused less than a minute ago (said once per address)");
        send_failure(connection, CloseTag::Penalised,
                     "a guest from your address was refused a moment ago; try again in a minute", now_us);
        return;
    }
    const auto expected = code_proof(c.secrets, as_bytes(*guest_code_), Side::Viewer);
    if (auth.proof.size() != 32 || !crypto::equal_ct(expected, auth.proof)) {
        refused_guests_.insert(c.address_group, now_us);
        log("rejected guest '" + name + "' (" + address + "): wrong guest code");
        send_failure(connection, CloseTag::WrongGuestCode, "wrong guest code", now_us);
        return;
    }
    std::erase(unauthenticated_, connection);
    ask_about_guest(connection, name, now_us);
}

// A guest that gave the right code is put to the person, unless it cannot be.
void HostMachine::ask_about_guest(std::uint64_t connection, const std::string& name, std::uint64_t now_us) {
    Connection& c = *find(connection);
    const wire::Hello& hello = *c.hello;
    const std::string address = c.address;
    if (yes(hello.call) && do_not_disturb_) {
        log("'" + name + "' (" + address + ") called: not disturbed");
        push(host_out::MissedCall{name, address});
        send_failure(connection, CloseTag::DoNotDisturb, peer_failure::kNotTakingCalls, now_us);
    } else if (viewers_.size() >= config_.max_viewers) {
        refuse_viewer_limit(connection, now_us);
    } else if (!asking_) {
        asking_ = true;
        ApprovalRequest r = approval_request(connection, c, name);
        r.guest = true;
        ask_person(connection, std::move(r), Admission{.guest_name = name, .guest_secret = *guest_code_}, true,
                   "guest '" + name + "' (" + address + ")", name, now_us);
    } else {
        log_once_per_address("guest busy " + address, "refused '" + name + "' (" + address +
                                                          "): already asking about someone else (said once per address)");
        send_failure(connection, CloseTag::Busy, "the host is already being asked about someone else", now_us);
    }
}

void HostMachine::on_account_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us) {
    Connection& c = *find(connection);
    const wire::Hello& hello = *c.hello;
    const wire::Account& account = *auth.account;
    if (!yes(hello.account_authentication) || hello.guest) {
        send_failure(connection, CloseTag::AccountAccessUnavailable, "this host does not accept account access",
                     now_us);
        return;
    }
    // The platform is asked only about a key that is a real P-256 key and that signed this
    // session's device message.
    if (!is_valid_p256_key(account.public_key) ||
        !device_signature_is_valid(c.secrets, account.uid, account.public_key, auth.proof)) {
        log("refused account access from " + c.address + ": account access was refused");
        send_failure(connection, CloseTag::AccountAccessRefused, "account access was refused", now_us);
        return;
    }
    AccountCheck check;
    check.conn = connection;
    check.uid = account.uid;
    check.public_key = account.public_key;
    check.signature = auth.proof;
    check.message = device_message(c.secrets, account.uid, account.public_key);
    check.id_token = account.id_token;
    check.remote_address = c.address;
    AccountProof proof;
    proof.uid = account.uid;
    proof.public_key = account.public_key;
    proof.had_id_token = account.id_token.has_value();
    if (account.password) proof.password = crypto::SecretBytes(as_bytes(*account.password));
    c.account = std::move(proof);
    c.verdict.reset();
    c.access_offer.reset();
    c.expected_password_hash.reset();
    c.verifying = true;
    push(host_out::VerifyAccount{std::move(check)});
}

// ---- The platform's verdict -------------------------------------------------------------------

std::string HostMachine::password_label(const Connection& c) const {
    std::string who;
    if (c.verdict && c.verdict->device.verified_email) {
        who = *c.verdict->device.verified_email;
    } else {
        who = "account " + first_chars(c.account ? c.account->uid : std::string(), 8);
    }
    return who + " (" + c.address + ")";
}

void HostMachine::finish_account_check(std::uint64_t connection,
                                       const std::variant<AccountVerdict, AccountRefusal>& result,
                                       std::uint64_t now_us) {
    HostStep step(*this, now_us);
    Connection* c = find(connection);
    // An answer for a connection that was refused, dropped or broken meanwhile changes nothing.
    if (!c || phase(connection, *c) == Phase::Closing || !c->verifying || !c->account || c->verdict) return;
    // Only an own device's password check uses the typed password; on every other road it goes now.
    if (const auto* v = std::get_if<AccountVerdict>(&result);
        !v || !v->is_owner || v->device.public_key != c->account->public_key)
        c->account->password.clear();
    if (const auto* refusal = std::get_if<AccountRefusal>(&result)) {
        const std::string text = *refusal == AccountRefusal::RegistrationRequired
                                     ? "this device must sign in to register with the host"
                                     : "account access was refused";
        log("refused account access from " + c->address + ": " + text);
        send_failure(connection, CloseTag::AccountAccessRefused, text, now_us);
        return;
    }
    const AccountVerdict& verdict = std::get<AccountVerdict>(result);
    // The verdict must be about the key that proved itself here.
    if (verdict.device.public_key != c->account->public_key) {
        log("refused account access from " + c->address + ": account access was refused");
        send_failure(connection, CloseTag::AccountAccessRefused, "account access was refused", now_us);
        return;
    }
    c->verdict = verdict;
    if (verdict.is_owner) {
        check_own_devices_password(connection, now_us);
    } else {
        if (!verdict.known) push(host_out::RegisterDevice{verdict.device});
        continue_account(connection, false, now_us);
    }
}

// ---- The own-devices password -----------------------------------------------------------------

void HostMachine::check_own_devices_password(std::uint64_t connection, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->verdict || !c->account) return;
    const bool ov1 = c->protocol == Protocol::Ov1;
    const std::string label = password_label(*c);
    // The typed password leaves the connection now, whatever happens to it.
    crypto::SecretBytes typed = std::move(c->account->password);
    c->account->password = crypto::SecretBytes();
    // A record whose cost is out of bounds counts as none: nothing derives without limit.
    if (!password_record_ || !password::cost_in_bounds(password_record_->cost) ||
        password_record_->hash.size() != password::kHashLength) {
        log("refused " + label + ": a device of this Mac's account, and this Mac has no own-devices password yet" +
            (c->verdict->known ? "" : "; not registered"));
        send_failure(connection, CloseTag::Password,
                     ov1 ? peer_failure::kNoOwnDevicesPassword : peer_failure::kNoPassword, now_us);
        return;
    }
    if (!ov1 && typed.size() == 0) {
        log("refused " + label + ": it sent no Quorel password");
        send_failure(connection, CloseTag::Password, peer_failure::kPasswordNeeded, now_us);
        return;
    }
    if (password_penalised(connection, *c, now_us)) return;
    if (ov1) return offer_own_devices_password(*c, connection, now_us);
    // Version 3: the slow derivation leaves the machine; its result comes back in password_derived.
    // The try is counted as it goes out, as an ov/1 offer is, so that tries sent side by side on
    // several connections cannot all pass the wait before the first result is in.
    password_failures_.note_failure(c->address_group, now_us);
    password_failures_all_.note_failure(kAnyAddress, now_us);
    host_out::DerivePassword job{connection, std::move(typed), password_record_->salt, password_record_->cost};
    c->expected_password_hash = password_record_->hash;
    push(std::move(job));
}

// Refuses the try while its address, or every address, still waits after wrong passwords.
bool HostMachine::password_penalised(std::uint64_t connection, const Connection& c, std::uint64_t now_us) {
    const auto one = password_failures_.wait(c.address_group, now_us);
    const auto all = password_failures_all_.wait(kAnyAddress, now_us);
    if (!one.penalised && !all.penalised) return false;
    const std::uint64_t wait = std::max(one.penalised ? one.remaining_us : 0, all.penalised ? all.remaining_us : 0);
    const std::string seconds = std::to_string(whole_seconds_up(wait));
    log_once_per_address("password penalised " + c.address,
                         "refused " + c.address +
                             ": wrong Quorel passwords a moment ago; it must wait before each new try (said once per address)");
    const bool ov1 = c.protocol == Protocol::Ov1;
    send_failure(connection, CloseTag::Password,
                 (ov1 ? peer_failure::kOwnDevicesPasswordsLocked : peer_failure::kPasswordsLocked) + seconds + " s",
                 now_us);
    return true;
}

// ov/1: the password is proved by an exchange keyed with the record's hash; the try counts now.
void HostMachine::offer_own_devices_password(Connection& c, std::uint64_t connection, std::uint64_t now_us) {
    crypto::Hash64 wide;
    random_(wide);
    const crypto::Secret<32> scalar = crypto::ristretto_scalar_reduce(wide);
    crypto::wipe(wide.data(), wide.size());
    crypto::Secret<32> prs;
    std::copy_n(password_record_->hash.data(), 32, prs.data());
    auto offer = make_own_devices_offer(prs, signer_.public_key, c.account->public_key, c.secrets, scalar);
    if (!offer) return finish_password(connection, false, now_us);
    password_failures_.note_failure(c.address_group, now_us);
    password_failures_all_.note_failure(kAnyAddress, now_us);
    send_now(c, wire::AccessOffer{password_record_->salt, password_record_->cost.memory_kib,
                                  password_record_->cost.iterations, Bytes(offer->share.begin(), offer->share.end())});
    c.access_offer = std::move(*offer);
}

void HostMachine::password_derived(std::uint64_t connection, std::optional<crypto::SecretBytes> hash,
                                   std::uint64_t now_us) {
    std::vector<crypto::SecretBytes> hashes;
    if (hash) hashes.push_back(std::move(*hash));
    password_derived(connection, std::move(hashes), now_us);
}

void HostMachine::password_derived(std::uint64_t connection, std::vector<crypto::SecretBytes> hashes,
                                   std::uint64_t now_us) {
    HostStep step(*this, now_us);
    Connection* c = find(connection);
    // The same test as the account check's answer: a connection refused while the derivation was
    // out (the host stopped, say) is not admitted by its result.
    if (c && phase(connection, *c) != Phase::Closing && c->expected_password_hash) {
        bool correct = false;
        for (const auto& hash : hashes)
            correct = crypto::equal_ct(hash.view(), c->expected_password_hash->view()) || correct;
        c->expected_password_hash.reset();
        finish_password(connection, correct, now_us);
    }
}

void HostMachine::on_access_proof(std::uint64_t connection, const wire::AccessProof& proof, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->access_offer) return;
    const OwnDevicesOffer offer = std::move(*c->access_offer);
    c->access_offer.reset();
    if (!c->account) return;
    finish_password(connection, verify_own_devices_proof(offer, proof.share, proof.confirm), now_us);
}

void HostMachine::finish_password(std::uint64_t connection, bool correct, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->verdict) return;
    const std::string label = password_label(*c);
    if (correct) {
        password_failures_.forget(c->address_group);
        password_failures_all_.forget(kAnyAddress);
        log(label + " gave this Mac's Quorel password");
        if (!c->verdict->known) push(host_out::RegisterDevice{c->verdict->device});
        continue_account(connection, true, now_us);
        return;
    }
    // Both protocols counted the try when it went out.
    const bool ov1 = c->protocol == Protocol::Ov1;
    log("refused " + label + ": wrong Quorel password" + (c->verdict->known ? "" : "; not registered"));
    send_failure(connection, CloseTag::Password,
                 ov1 ? peer_failure::kWrongOwnDevicesPassword : peer_failure::kWrongPassword, now_us);
}

// ---- After the proof --------------------------------------------------------------------------

void HostMachine::continue_account(std::uint64_t connection, bool own_device_proved, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->hello || !c->verdict) return;
    const AccountVerdict& verdict = *c->verdict;
    if (revoked_devices_.count(sha256_hex(verdict.device.public_key))) {
        send_failure(connection, CloseTag::DeviceRevoked, "account access was refused", now_us);
        return;
    }
    std::erase(unauthenticated_, connection);
    c->verifying = false;
    log("account " + verdict.device.verified_email.value_or(verdict.device.uid) + " (" + c->address +
        ") recognised " + (c->account && c->account->had_id_token ? "with a sign-in token" : "by its device key"));
    if (is_browser(*c) && !allows_browsers_) {
        send_failure(connection, CloseTag::Policy, "this Mac does not allow browsers", now_us);
        return;
    }
    if (own_device_proved && unattended_ && !yes(c->hello->call)) {
        admit(connection, Admission{.device = verdict.device, .own_device = verdict.is_owner}, false, false, now_us);
        return;
    }
    ask_about_account(connection, *c, now_us);
}

// A verified account that is not let in unattended is put to the person, unless it cannot be.
void HostMachine::ask_about_account(std::uint64_t connection, const Connection& c, std::uint64_t now_us) {
    const AccountVerdict verdict = *c.verdict;
    const bool call = yes(c.hello->call);
    const std::string address = c.address;
    const std::string uid = verdict.device.uid;
    const std::string name = verdict.device.verified_email ? *verdict.device.verified_email
                                                           : "Account " + first_chars(uid, 8);
    if (do_not_disturb_ && call) {
        log(name + " (" + address + ") called: not disturbed");
        push(host_out::MissedCall{name, address});
        send_failure(connection, CloseTag::DoNotDisturb, peer_failure::kNotTakingCalls, now_us);
        return;
    }
    const std::string group = verdict.group ? *verdict.group : (verdict.is_owner ? "this Mac's account" : "none");
    const std::string prompt_label =
        (verdict.device.verified_email ? *verdict.device.verified_email : "account " + first_chars(uid, 8)) + " (" +
        address + ", group " + group + ")";
    if (!can_prompt_ || viewers_.size() >= config_.max_viewers) {
        log("refused " + prompt_label + ": nobody here to ask, or no room");
        send_failure(connection, CloseTag::NoApproval, "nobody at the host can be asked right now", now_us);
        return;
    }
    if (asking_) {
        send_failure(connection, CloseTag::Busy, "the host is already being asked about someone else", now_us);
        return;
    }
    asking_ = true;
    ApprovalRequest r = approval_request(connection, c, name);
    r.account = ApprovalAccount{verdict.device.verified_email, verdict.group, sha256_hex(verdict.device.public_key),
                                uid, verdict.is_owner};
    r.guest = false;
    r.join_call = c.protocol == Protocol::Ov1 && call && yes(c.hello->join_call);
    ask_person(connection, std::move(r), Admission{.device = verdict.device, .own_device = verdict.is_owner}, false,
               prompt_label, name, now_us);
}

}  // namespace orbenvaile::session
