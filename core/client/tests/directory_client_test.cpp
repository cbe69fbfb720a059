// The document-database client against the stand-in database.
#include <gtest/gtest.h>

#include "directory_fixture.hpp"
#include "memory_store.hpp"
#include "orbenvaile/client/directory/directory_client.hpp"
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"
#include "orbenvaile/standin/raw_server.hpp"
#include "service_fixture.hpp"

namespace orbenvaile::client {
namespace {

using directory::DirectoryError;
using http::Json;
using http::Method;
using standin::Fault;
using V = FirestoreValue;

V text(std::string s) { return V{V::String{std::move(s)}}; }

class DirectoryTest : public testing::ServiceTest {
protected:
    DirectoryTest() {
        const standin::User user{"uid-1", "ann@example.test", "Ann", true};
        IdentitySession s{user.uid, user.email, user.display_name, standin_.issue_id_token(user),
                          standin_.issue_refresh_token(user), now_ + 3'600'000};
        EXPECT_TRUE(identity::save_session(*store_, s).ok());
        identity::Settings settings;
        settings.api_key = standin_.options().api_key;
        settings.project_number = standin_.options().project_number;
        settings.secure_token = standin_.base_url();
        identity_ = std::make_shared<identity::IdentityClient>(settings, client_, store_, [this] { return now_; });
        db_ = directory::Client{endpoint(), identity_};
    }
    directory::Endpoint endpoint() const {
        return directory::Endpoint{standin_.base_url() + "//", standin_.options().project_id, client_};
    }
    std::string prefix() const { return standin_.documents_prefix(); }

    std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
    std::int64_t now_ = standin_.now_ms();
    std::shared_ptr<identity::IdentityClient> identity_;
    directory::Client db_;
};

TEST(DirectoryAddresses, UrlsAndNames) {
    const directory::Client db{directory::Endpoint{"https://db.example.test//", "p1", nullptr}, nullptr};
    EXPECT_EQ(directory::documents_url(db), "https://db.example.test/v1/projects/p1/databases/(default)/documents");
    EXPECT_EQ(directory::document_url(db, {"users", "a b", "x/y"}),
              "https://db.example.test/v1/projects/p1/databases/(default)/documents/users/a%20b/x%2Fy");
    EXPECT_EQ(directory::document_url(db, {"invites", "Ann.Lee+x@example.test", "groups", "%:?~\xC3\xA9"}),
              "https://db.example.test/v1/projects/p1/databases/(default)/documents/invites/Ann.Lee%2Bx@example.test/"
              "groups/%25%3A%3F~%C3%A9");
    EXPECT_EQ(directory::document_name(db, {"invites", "a b@x.test", "groups", "t1"}),
              "projects/p1/databases/(default)/documents/invites/a b@x.test/groups/t1");
    const directory::TokenClient fixed{directory::Endpoint{"https://db.example.test", "p1", nullptr}, "tok"};
    EXPECT_EQ(directory::document_url_with_token(fixed, {"users"}), directory::document_url(db, {"users"}));
}

TEST_F(DirectoryTest, StatusTableOfSend) {
    struct Case {
        int status;
        std::string body;
        std::optional<DirectoryError> want;  // none: the body comes back
    };
    const Case cases[] = {
        {200, R"({"ok":1})", std::nullopt},
        {204, "", std::nullopt},
        {299, "x", std::nullopt},
        {400, R"({"error":{"code":400,"message":"precondition: FAILED_PRECONDITION at x","status":"FAILED_PRECONDITION"}})",
         DirectoryError::conflict()},
        {400, "\xFF\xFE" "FAILED_PRECONDITION\xC3", DirectoryError::conflict()},
        {400, R"({"error":{"status":"INVALID_ARGUMENT"}})", DirectoryError::unreachable(400)},
        {401, "", DirectoryError::not_signed_in()},
        {402, "", DirectoryError::unreachable(402)},
        {403, "", DirectoryError::refused()},
        {404, "", DirectoryError::unreachable(404)},
        {408, "", DirectoryError::unreachable(408)},
        {409, "", DirectoryError::conflict()},
        {410, "", DirectoryError::unreachable(410)},
        {412, "", DirectoryError::conflict()},
        {413, "", DirectoryError::unreachable(413)},
        {302, "", DirectoryError::unreachable(302)},
        {500, "", DirectoryError::unreachable(500)},
        {503, "", DirectoryError::unreachable(503)},
    };
    const std::string url = directory::documents_url(db_) + "/users/uid-1";
    for (const Case& c : cases) {
        standin_.clear_faults();
        standin_.add_fault("GET", prefix() + "/users/uid-1", 0, Fault::answer(c.status, c.body));
        const auto out = directory::send(db_, Method::Get, url, nullptr);
        if (c.want) {
            ASSERT_FALSE(out.ok()) << c.status;
            EXPECT_EQ(out.error(), *c.want) << c.status;
        } else {
            ASSERT_TRUE(out.ok()) << c.status;
            EXPECT_EQ(std::string(as_text(out.value())), c.body);
        }
    }
    // Every request carried the session's ID token.
    for (const auto& r : standin_.log()) EXPECT_EQ(r.header("Authorization"), "Bearer " + identity::load_session(*store_)->id_token);

    // No answer at all.
    const auto nowhere = directory::send(db_, Method::Get, "http://127.0.0.1:" + std::to_string(standin::closed_port()) + "/x", nullptr);
    EXPECT_EQ(nowhere.error(), DirectoryError::unreachable(0));
    const auto refused_address = directory::send(db_, Method::Get, "http://localhost/x", nullptr);
    EXPECT_EQ(refused_address.error(), DirectoryError::unreachable(0));
}

TEST_F(DirectoryTest, NobodySignedInSendsNothingAndADueTokenIsRenewedFirst) {
    store_->items.clear();
    standin_.clear_log();
    EXPECT_EQ(directory::send(db_, Method::Get, directory::documents_url(db_) + "/users", nullptr).error(),
              DirectoryError::not_signed_in());
    EXPECT_TRUE(standin_.log().empty());

    const standin::User user{"uid-1", std::nullopt, std::nullopt, true};
    IdentitySession due{"uid-1", {}, {}, "stale", standin_.issue_refresh_token(user), now_ + 100};
    ASSERT_TRUE(identity::save_session(*store_, due).ok());
    const auto listed = directory::list_collection(db_, {"users", "uid-1", "hosts"});
    ASSERT_TRUE(listed.ok());
    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/v1/token");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer " + identity::load_session(*store_)->id_token);

    // A renewal the token service refuses leaves the request unsent.
    IdentitySession dead{"uid-1", {}, {}, "stale", "unknown-refresh-token", now_};
    ASSERT_TRUE(identity::save_session(*store_, dead).ok());
    EXPECT_EQ(directory::list_collection(db_, {"users"}).error(), DirectoryError::not_signed_in());
    EXPECT_EQ(standin_.log().size(), 3u);
}

TEST_F(DirectoryTest, ListingReadsOneFirstPageOf200) {
    for (int i = 0; i < 250; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "d%03d", i);
        standin_.put_document(std::string("groups/t1/hosts/") + id, Json{{"n", Json{{"integerValue", std::to_string(i)}}}});
    }
    standin_.put_document("groups/t1/hosts/d000/deeper/x", Json::object());
    const auto listed = directory::list_collection(db_, {"groups", "t1", "hosts"});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 200u);
    EXPECT_EQ(listed->front().id(), "d000");
    EXPECT_EQ(listed->back().id(), "d199");
    EXPECT_EQ(listed->back().fields.at("n"), (V{V::Integer{199}}));
    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, prefix() + "/groups/t1/hosts?pageSize=200");

    EXPECT_TRUE(directory::list_collection(db_, {"groups", "t2", "hosts"})->empty());
    standin_.add_fault("GET", prefix() + "/groups/t3/hosts", 1,
                       Fault::answer(200, R"({"documents":[{"name":"a/b"},{"noname":1},7,{"name":"a/c","fields":{"x":{"stringValue":"y"}}}]})"));
    const auto odd = directory::list_collection(db_, {"groups", "t3", "hosts"});
    ASSERT_TRUE(odd.ok());
    ASSERT_EQ(odd->size(), 2u);
    EXPECT_EQ((*odd)[1].fields.at("x"), text("y"));
    for (const char* body : {"[]", "nope", ""}) {
        standin_.add_fault("GET", prefix() + "/groups/t4/hosts", 0, Fault::answer(200, body));
        EXPECT_EQ(directory::list_collection(db_, {"groups", "t4", "hosts"}).error(), DirectoryError::unexpected()) << body;
        standin_.clear_faults();
    }
}

TEST_F(DirectoryTest, DocumentsWithPreconditionsAndMissingOnes) {
    const Fields v1{{"name", text("one")}};
    const auto written = directory::request_document(db_, Method::Patch, {"groups", "t1"}, std::nullopt, &v1, false);
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(written.value() && written.value()->update_time);
    const std::string first_time = *written.value()->update_time;

    const Fields v2{{"name", text("two")}};
    const auto second = directory::request_document(db_, Method::Patch, {"groups", "t1"}, first_time, &v2, false);
    ASSERT_TRUE(second.ok());
    EXPECT_GT(*second.value()->update_time, first_time);
    std::string encoded;  // 2024-01-01T00:00:00.123456Z goes out as 2024-01-01T00%3A00%3A00.123456Z
    for (const char c : first_time) encoded += c == ':' ? std::string("%3A") : std::string(1, c);
    EXPECT_EQ(standin_.log().back().target, prefix() + "/groups/t1?currentDocument.updateTime=" + encoded);

    // The same stale time again: someone else's write came in between.
    const auto stale = directory::request_document(db_, Method::Patch, {"groups", "t1"}, first_time, &v1, false);
    EXPECT_EQ(stale.error(), DirectoryError::conflict());
    EXPECT_EQ(directory::get_group(db_, "t1").value(), std::nullopt);  // a document, but no team
    EXPECT_EQ(directory::request_document(db_, Method::Get, {"groups", "t1"}, std::nullopt, nullptr, false)
                  .value()
                  ->fields.at("name"),
              text("two"));

    EXPECT_EQ(directory::request_document(db_, Method::Get, {"groups", "gone"}, std::nullopt, nullptr, false).error(),
              DirectoryError::unreachable(404));
    EXPECT_EQ(directory::request_document(db_, Method::Get, {"groups", "gone"}, std::nullopt, nullptr, true).value(),
              std::nullopt);

    EXPECT_TRUE(directory::delete_document(db_, {"groups", "t1"}).ok());
    EXPECT_FALSE(standin_.document("groups/t1"));
    // Requests are counted per method and path from the first: that delete was the first.
    standin_.add_fault("DELETE", prefix() + "/groups/t1", 2, Fault::answer(404, "not json"));
    standin_.add_fault("DELETE", prefix() + "/groups/t1", 3, Fault::answer(200, "not json either"));
    EXPECT_TRUE(directory::delete_document(db_, {"groups", "t1"}).ok());
    EXPECT_TRUE(directory::delete_document(db_, {"groups", "t1"}).ok());
    standin_.add_fault("DELETE", prefix() + "/groups/t1", 4, Fault::answer(403, ""));
    EXPECT_EQ(directory::delete_document(db_, {"groups", "t1"}).error(), DirectoryError::refused());

    standin_.add_fault("GET", prefix() + "/groups/t9", 1, Fault::answer(200, R"({"fields":{}})"));
    EXPECT_EQ(directory::request_document(db_, Method::Get, {"groups", "t9"}, std::nullopt, nullptr, true).error(),
              DirectoryError::unexpected());
}

TEST_F(DirectoryTest, RelayNoteAndTeamHostRemoval) {
    ASSERT_TRUE(directory::note_relay_host(db_, "uid-1", "abc").ok());
    const auto log = standin_.log();
    EXPECT_EQ(log.back().method, "PATCH");
    EXPECT_EQ(log.back().body, R"({"fields":{}})");
    EXPECT_EQ(log.back().header("Content-Type"), "application/json");
    EXPECT_TRUE(standin_.document("relay/uid-1/hosts/abc"));

    standin_.put_document("groups/t1/hosts/abc", Json::object());
    ASSERT_TRUE(directory::delete_team_host(db_, "t1", "abc").ok());
    EXPECT_FALSE(standin_.document("groups/t1/hosts/abc"));
}

TEST_F(DirectoryTest, NewTeamAndAcceptedInvitationAsTheEngineBuildsThem) {
    directory::Team team;
    team.name = "Design";
    team.admins = {"owner"};
    team.members = {"owner"};
    const Json create{{"fields", firestore::encode_fields(directory::team_fields(team))}};
    const auto created = directory::send(db_, Method::Post, directory::documents_url(db_) + "/groups", &create);
    ASSERT_TRUE(created.ok());
    const auto doc = directory::read_document(*http::parse_json(created.value()));
    ASSERT_TRUE(doc);
    const std::string team_id(doc->id());
    standin_.put_document("invites/ann@example.test/groups/" + team_id, Json{{"group", Json{{"stringValue", team_id}}}});

    const auto accept = [&] {
        const Json person = firestore::encode_value(V{V::Map{{{"email", text("ann@example.test")}}}});
        const Json commit{
            {"writes",
             Json::array(
                 {Json{{"update", Json{{"name", directory::document_name(db_, {"groups", team_id})},
                                       {"fields", Json{{"people", Json{{"mapValue", Json{{"fields", Json{{"uid-1", person}}}}}}}}}}},
                       {"updateMask", Json{{"fieldPaths", Json::array({"people.`uid-1`"})}}},
                       {"updateTransforms",
                        Json::array({Json{{"fieldPath", "members"},
                                          {"appendMissingElements", Json{{"values", Json::array({Json{{"stringValue", "uid-1"}}})}}}}})},
                       {"currentDocument", Json{{"exists", true}}}},
                  Json{{"delete", directory::document_name(db_, {"invites", "ann@example.test", "groups", team_id})}}})}};
        return directory::send(db_, Method::Post, directory::documents_url(db_) + ":commit", &commit);
    };
    ASSERT_TRUE(accept().ok());
    ASSERT_TRUE(accept().ok());  // the uid is not added twice
    const auto read = directory::get_group(db_, team_id);
    ASSERT_TRUE(read.ok() && read.value());
    EXPECT_EQ(read.value()->members, (std::vector<std::string>{"owner", "uid-1"}));
    EXPECT_EQ(read.value()->people.at("uid-1").email, "ann@example.test");
    EXPECT_FALSE(standin_.document("invites/ann@example.test/groups/" + team_id));

    // The team went away meanwhile: the whole commit fails and nothing of it is applied.
    standin_.put_document("invites/ann@example.test/groups/" + team_id, Json::object());
    ASSERT_TRUE(directory::delete_document(db_, {"groups", team_id}).ok());
    EXPECT_EQ(accept().error(), DirectoryError::conflict());
    EXPECT_TRUE(standin_.document("invites/ann@example.test/groups/" + team_id));
    EXPECT_FALSE(standin_.document("groups/" + team_id));
}

TEST_F(DirectoryTest, FixedTokenClientNeverRenews) {
    standin_.accept_bearer("fixed-token");
    const directory::TokenClient fixed{endpoint(), "fixed-token"};
    store_->items.clear();  // nobody signed in: the fixed token alone counts
    standin_.put_document("users/uid-1/hosts/h1", Json::object());
    ASSERT_EQ(directory::list_collection_with_token(fixed, {"users", "uid-1", "hosts"})->size(), 1u);
    ASSERT_TRUE(directory::delete_document_with_token(fixed, {"users", "uid-1", "hosts", "h1"}).ok());
    EXPECT_EQ(directory::request_document_with_token(fixed, Method::Get, {"users", "uid-1", "hosts", "h1"}, std::nullopt,
                                                     nullptr, true)
                  .value(),
              std::nullopt);
    for (const auto& r : standin_.log()) EXPECT_EQ(r.header("Authorization"), "Bearer fixed-token");
    const directory::TokenClient wrong{endpoint(), "expired-token"};
    EXPECT_EQ(directory::list_collection_with_token(wrong, {"users"}).error(), DirectoryError::not_signed_in());
}

}  // namespace
}  // namespace orbenvaile::client
