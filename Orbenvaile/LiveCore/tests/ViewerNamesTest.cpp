#include <gtest/gtest.h>

#include "Orbenvaile/LiveCore/ViewerNames.hpp"

namespace Orbenvaile::live {
namespace {

TeamPersonRecord person(std::string uid, std::optional<std::string> email, std::optional<std::string> name) {
    return {std::move(uid), std::move(email), std::move(name), "label", false};
}

TEST(ViewerNames, TheTeamsNameAnAccountAsThePeopleListDoes) {
    const std::vector<TeamRecord> teams = {
        {"t1",
         "Design",
         {person("u-ann", "ann@example.com", "Ann Lee"), person("u-cy", std::nullopt, "Cy Ray"),
          person("u-dee", "", "Dee"), person("u-eli", std::nullopt, std::nullopt),
          person("u-gil", "\xE2\x80\xAE\x01\n", "Gil")},
         {}},
        {"t2", "Sales", {person("u-cy", "cy@example.com", std::nullopt), person("u-fay", std::nullopt, "Fay")}, {}},
    };
    const struct {
        const char* uid;
        std::optional<std::string> named;
    } rows[] = {
        {"u-ann", "ann@example.com"},
        {"u-cy", "cy@example.com"},  // an e-mail in a later team wins over a name in an earlier one
        {"u-dee", "Dee"},            // an empty e-mail names no one
        {"u-eli", std::nullopt},     // an entry with neither
        {"u-fay", "Fay"},
        {"u-gil", "Gil"},  // an e-mail with nothing left to show once cleaned names no one
        {"u-zed", std::nullopt},  // in no team
        {"u-an", std::nullopt},   // ids are matched whole
    };
    for (const auto& r : rows) EXPECT_EQ(teamMemberName(teams, r.uid), r.named) << r.uid;
    EXPECT_EQ(teamMemberName({}, "u-ann"), std::nullopt);
}

TEST(ViewerNames, AViewerIsNamedByWhatProvesItThenByItsTeamThenByItsId) {
    const std::vector<std::uint8_t> key = {4, 1};
    const struct {
        const char* name;
        ViewerInfo info;
        std::optional<std::string> teamName;
        std::string shown;
    } rows[] = {
        {"a guest, cleaned", {.guestName = "<Ann> \"the\" `admin`"}, "ann@example.com", "Ann the admin"},
        {"a verified e-mail stays",
         {.device = DeviceRecord{"u-bo", "bo@example.com", key}},
         "Bo Berg",
         "bo@example.com"},
        {"proved by its key: the team's name",
         {.device = DeviceRecord{"u-cy", std::nullopt, key}},
         "cy@example.com",
         "cy@example.com"},
        {"own device without an e-mail",
         {.device = DeviceRecord{"u-me", std::nullopt, key}, .isOwner = true},
         "Me",
         "Me"},
        {"no team entry: its id", {.device = DeviceRecord{"u-cy", std::nullopt, key}}, std::nullopt, "Account u-cy"},
        {"a long id: its first 8 characters",
         {.device = DeviceRecord{"0123456789abcdef", std::nullopt, key}},
         std::nullopt,
         "Account 01234567"},
        {"characters, not bytes",
         {.device = DeviceRecord{"üüüüüüüüüü", std::nullopt, key}},
         std::nullopt,
         "Account üüüüüüüü"},
        {"no device record", {.session = 5}, "cy@example.com", "Someone"},
    };
    for (const auto& r : rows) EXPECT_EQ(viewerName(r.info, r.teamName), r.shown) << r.name;
}

}  // namespace
}  // namespace Orbenvaile::live
