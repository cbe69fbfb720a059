// The account engine's directory work: the snapshot and what it keeps, publishing this Mac, a
// phone or a device, teams and invitations, and the account check of a viewer. Each is a task
// body run through the task frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace orbenvaile::client::engine::account {

// Refused before anything is sent: an id taken from a document or an argument that cannot be
// one path segment.
inline constexpr const char* kNotDirectoryId = "not a directory id";

// What the directory says, read at once.
Result<model::DirectorySnapshot, model::AccountError> snapshot_task(std::shared_ptr<AccountEngineState> state,
                                                                    std::optional<std::string> this_mac_id);
// Replaces the vouched accounts and my teams, only while the stored session is still `uid`.
void keep_directory_accounts(AccountEngineState& state, const std::string& uid,
                             const std::vector<directory::Team>& teams);

Result<std::string, model::AccountError> publish_mac_task(std::shared_ptr<AccountEngineState> state,
                                                          model::MacPublication mac);
Result<std::string, model::AccountError> publish_phone_task(std::shared_ptr<AccountEngineState> state,
                                                            model::PhonePublication phone);
Result<std::string, model::AccountError> attest_phone_task(std::shared_ptr<AccountEngineState> state, Bytes key);
Status<model::AccountError> publish_device_task(std::shared_ptr<AccountEngineState> state, Bytes public_key,
                                                std::string name);
Status<model::AccountError> remove_mac_task(std::shared_ptr<AccountEngineState> state, std::string id);

Result<model::TeamRecord, model::AccountError> create_team_task(std::shared_ptr<AccountEngineState> state,
                                                                std::string name);
Status<model::AccountError> invite_task(std::shared_ptr<AccountEngineState> state, std::string team_id,
                                        std::string email);
Status<model::AccountError> accept_invite_task(std::shared_ptr<AccountEngineState> state, std::string group);
Status<model::AccountError> decline_invite_task(std::shared_ptr<AccountEngineState> state, std::string group);
Status<model::AccountError> leave_team_task(std::shared_ptr<AccountEngineState> state, std::string team_id);
Status<model::AccountError> remove_member_task(std::shared_ptr<AccountEngineState> state, std::string team_id,
                                               std::string uid);
Status<model::AccountError> set_admin_task(std::shared_ptr<AccountEngineState> state, std::string team_id,
                                           std::string uid, bool admin);

// Never fails: whatever goes wrong inside refuses.
model::AccountDecision verify_account_task(std::shared_ptr<AccountEngineState> state, model::AccountCheck check,
                                           std::optional<std::string> my_uid);

}  // namespace orbenvaile::client::engine::account
