// Host and team documents: what is written and what reads back, and the text helpers under them.
#include <gtest/gtest.h>

#include "directory_fixture.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/directory/names.hpp"
#include "orbenvaile/wire/base64.hpp"

namespace orbenvaile::client {
namespace {

using V = FirestoreValue;
using directory::read_host_fields;
using directory::read_mac;
using directory::read_phone;

V text(std::string s) { return V{V::String{std::move(s)}}; }

std::vector<std::string> keys(const Fields& f) {
    std::vector<std::string> out;
    for (const auto& [k, v] : f) out.push_back(k);
    return out;
}

TEST(DirectoryNames, SingleWordsLabelsCutsAndEmails) {
    struct Word {
        const char* text;
        bool single;
    };
    const Word words[] = {{"", false},          {"ab", true},         {"a b", false},     {"a\xC2\xA0" "b", false},
                          {"a\x07" "b", true},  {"a\tb", false},      {"mac-1.local", true}, {"\xE3\x80\x80", false},
                          {"a\xE2\x80\xA8", false}, {"\xFF", true}};
    for (const Word& w : words) EXPECT_EQ(is_single_word(w.text), w.single) << w.text;

    const directory::People people = {{"with-email", {"", "Name"}}, {"named", {std::nullopt, "Bo"}},
                                      {"empty", {std::nullopt, std::nullopt}}};
    struct Label {
        const char* uid;
        const char* label;
    };
    const Label labels[] = {{"with-email", ""},          {"named", "Bo"},        {"empty", "Member empty"},
                            {"abcdefghij", "Member abcdef"}, {"abc", "Member abc"}, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "Member \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}};
    for (const Label& l : labels) EXPECT_EQ(member_label(people, l.uid), l.label) << l.uid;

    EXPECT_EQ(truncate_chars(std::string(100, 'n')), std::string(80, 'n'));
    std::string emoji;
    for (int i = 0; i < 81; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(truncate_chars(emoji), emoji.substr(0, 80 * 4));
    EXPECT_EQ(trim_lower("\xC2\xA0  Ann.Lee@Example.COM \t\n"), "ann.lee@example.com");
    EXPECT_EQ(trim_lower("\xC3\x84" "X"), "\xC3\xA4" "x");
    EXPECT_EQ(trim_lower(" \t "), "");
}

TEST(DirectoryDocuments, MacFieldsWriteOnlyWhatIsSet) {
    DirectoryHost h = testing::mac(1, "u1", std::string(100, 'n'), std::nullopt);
    h.ask = false;
    const Fields plain = directory::mac_fields(h, 1'700'000'000'000);
    EXPECT_EQ(keys(plain), (std::vector<std::string>{"address", "ask", "key", "name", "owner", "port", "updatedAt"}));
    EXPECT_EQ(plain.at("name"), text(std::string(80, 'n')));
    EXPECT_EQ(plain.at("key"), text(wire::base64::encode(h.key)));
    EXPECT_EQ(plain.at("port"), V{V::Integer{47800}});
    EXPECT_EQ(plain.at("ask"), V{V::Bool{false}});
    EXPECT_EQ(plain.at("updatedAt"), V{V::Timestamp{1'700'000'000'000}});

    h.owner_email = "  Ann@Example.COM ";
    h.build = std::string(90, 'b');
    h.status = MacStatus::DoNotDisturb;
    h.away = h.hidden = h.allows_browsers = true;
    const Fields full = directory::phone_fields(h, 5);
    EXPECT_EQ(full.at("ownerEmail"), text("ann@example.com"));
    EXPECT_EQ(full.at("build"), text(std::string(80, 'b')));
    EXPECT_EQ(full.at("status"), text("dnd"));
    EXPECT_EQ(full.at("away"), V{V::Bool{true}});
    EXPECT_EQ(full.at("hidden"), V{V::Bool{true}});
    EXPECT_EQ(full.at("allowsBrowsers"), V{V::Bool{true}});
    EXPECT_EQ(full.at("kind"), text("phone"));
    EXPECT_EQ(full.size(), 14u);
}

TEST(DirectoryDocuments, HostFieldsReadBack) {
    const DirectoryHost base = testing::mac(2, "u1", "Studio", 1000);
    const Fields good = directory::mac_fields(base, 1000);
    const auto with = [&](std::string key, std::optional<V> value) {
        Fields f = good;
        if (value) {
            f[key] = *value;
        } else {
            f.erase(key);
        }
        return f;
    };
    ASSERT_EQ(read_host_fields(good), base);
    EXPECT_TRUE(read_host_fields(with("ask", std::nullopt))->ask);
    EXPECT_TRUE(read_host_fields(with("ask", text("no")))->ask);
    EXPECT_FALSE(read_host_fields(with("away", std::nullopt))->away);
    EXPECT_FALSE(read_host_fields(with("away", text("yes")))->away);
    EXPECT_EQ(read_host_fields(with("status", text("CALL")))->status, std::nullopt);
    EXPECT_EQ(read_host_fields(with("status", text("call")))->status, MacStatus::InCall);
    EXPECT_EQ(read_host_fields(with("updatedAt", text("2024-01-01T00:00:00Z")))->updated_at, std::nullopt);
    EXPECT_EQ(read_host_fields(with("ownerEmail", V{V::Integer{1}}))->owner_email, std::nullopt);

    struct Case {
        const char* what;
        Fields fields;
    };
    const std::string key = wire::base64::encode(base.key);
    const Case unreadable[] = {
        {"port 70000", with("port", V{V::Integer{70000}})},
        {"port -1", with("port", V{V::Integer{-1}})},
        {"port as text", with("port", text("47800"))},
        {"no owner", with("owner", std::nullopt)},
        {"name not text", with("name", V{V::Bool{true}})},
        {"no address", with("address", std::nullopt)},
        {"key not base64", with("key", text("not base64!"))},
        {"key without padding", with("key", text(key.substr(0, key.size() - 1)))},
        {"no key", with("key", std::nullopt)},
    };
    for (const Case& c : unreadable) EXPECT_FALSE(read_host_fields(c.fields)) << c.what;
}

TEST(DirectoryDocuments, MacsAndPhonesMustBeUsable) {
    const DirectoryHost base = testing::mac(3, "u1", "Studio", 1000);
    const Fields mac = directory::mac_fields(base, 1000);
    DirectoryHost phone_host = base;
    phone_host.address.clear();
    const Fields phone = directory::phone_fields(phone_host, 1000);
    const auto with = [](Fields f, std::string key, V value) {
        f[key] = std::move(value);
        return f;
    };
    Bytes off_curve(65, 0);
    off_curve[0] = 0x04;
    Bytes short_key = base.key;
    short_key.pop_back();
    struct Case {
        const char* what;
        Fields fields;
        bool host, is_mac, is_phone;
    };
    const Case cases[] = {
        {"a usable Mac", mac, true, true, false},
        {"a usable phone", phone, true, false, true},
        {"kind mac", with(mac, "kind", text("mac")), true, false, false},
        {"kind phone with address", with(mac, "kind", text("phone")), true, false, true},
        {"kind not text", with(mac, "kind", V{V::Integer{1}}), true, false, false},
        {"port 0", with(mac, "port", V{V::Integer{0}}), true, false, false},
        {"address with a space", with(mac, "address", text("a b")), true, false, false},
        {"empty address", with(mac, "address", text("")), true, false, false},
        {"64-byte key", with(mac, "key", text(wire::base64::encode(short_key))), true, false, false},
        {"key off the curve", with(mac, "key", text(wire::base64::encode(off_curve))), true, false, false},
        {"phone with port 0", with(phone, "port", V{V::Integer{0}}), true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_host_fields(c.fields).has_value(), c.host) << c.what;
        EXPECT_EQ(read_mac(c.fields).has_value(), c.is_mac) << c.what;
        EXPECT_EQ(read_phone(c.fields).has_value(), c.is_phone) << c.what;
    }
}

TEST(DirectoryDocuments, ListedHostsNeedTheirKeyIdAsDocumentId) {
    const DirectoryHost a = testing::mac(4, "u1", "A", 1);
    const DirectoryHost b = testing::mac(5, "u1", "B", 1);
    DirectoryHost p = testing::mac(6, "u1", "P", 1);
    p.address.clear();
    const auto doc = [](std::string id, Fields fields) {
        return directory::Document{"projects/p1/databases/(default)/documents/groups/t/hosts/" + id, std::nullopt,
                                   std::move(fields)};
    };
    const std::vector<directory::Document> listed = {doc(a.id(), directory::mac_fields(a, 1)),
                                                     doc(a.id(), directory::mac_fields(b, 1)),
                                                     doc(p.id(), directory::phone_fields(p, 1))};
    EXPECT_EQ(directory::read_macs(listed), std::vector<DirectoryHost>{a});
    EXPECT_EQ(directory::read_phones(listed), std::vector<DirectoryHost>{p});
}

TEST(DirectoryDocuments, TeamsWriteAndReadBack) {
    directory::Team team;
    team.id = "t1";
    team.name = "Design";
    team.admins = {"u1"};
    team.members = {"u2", "u1"};
    team.update_time = "2024-01-01T00:00:00.000001Z";
    team.people = {{"u1", {"a@x.test", std::nullopt}}, {"u2", {std::nullopt, "Bo"}}, {"u3", {}}};
    const Fields fields = directory::team_fields(team);
    EXPECT_EQ(http::json_text(firestore::encode_fields(fields)),
              R"({"admins":{"arrayValue":{"values":[{"stringValue":"u1"}]}},)"
              R"("members":{"arrayValue":{"values":[{"stringValue":"u2"},{"stringValue":"u1"}]}},)"
              R"("name":{"stringValue":"Design"},)"
              R"("people":{"mapValue":{"fields":{"u1":{"mapValue":{"fields":{"email":{"stringValue":"a@x.test"}}}},)"
              R"("u2":{"mapValue":{"fields":{"name":{"stringValue":"Bo"}}}},"u3":{"mapValue":{"fields":{}}}}}}})");
    const directory::Document doc{"projects/p1/databases/(default)/documents/groups/t1", team.update_time, fields};
    EXPECT_EQ(directory::read_team(doc), team);

    directory::Document odd = doc;
    odd.fields["people"] = V{V::Map{{{"u9", text("not a map")}, {"u1", V{V::Map{{{"email", V{V::Integer{1}}}}}}}}}};
    ASSERT_TRUE(directory::read_team(odd));
    EXPECT_EQ(directory::read_team(odd)->people, (directory::People{{"u1", {}}}));
    odd.fields.erase("people");
    EXPECT_TRUE(directory::read_team(odd)->people.empty());
    odd.fields["members"] = V{V::Array{{text("u1"), V{V::Integer{2}}}}};
    EXPECT_FALSE(directory::read_team(odd));
    odd.fields["members"] = V{V::Array{}};
    odd.fields.erase("name");
    EXPECT_FALSE(directory::read_team(odd));

    EXPECT_EQ(directory::read_string_list(V{V::Array{}}), std::vector<std::string>{});
    EXPECT_EQ(directory::read_string_list(text("u1")), std::nullopt);
}

}  // namespace
}  // namespace orbenvaile::client
