#include <gtest/gtest.h>

#include <fstream>

#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/main_window/MainModels.hpp"

namespace Orbenvaile::main_window {
namespace {

TEST(Licences, TheBuildsListNamesItsLibrariesAndIsReadOnce) {
    LicenceText text(ORBENVAILE_LICENCES);
    const auto first = text.text();
    EXPECT_NE(first, licencesMissing);
    EXPECT_NE(first.find("==== Qt 6 ===="), std::string::npos);
    EXPECT_NE(first.find("==== Opus ===="), std::string::npos);
    text.text();
    EXPECT_EQ(text.reads(), 1);
    EXPECT_EQ(licencesPath("/opt/orbenvaile/bin/orbenvaile"), "/opt/orbenvaile/share/orbenvaile/Licences.txt");
}

TEST(Licences, AMissingOrBrokenListSaysSo) {
    LicenceText missing("/nonexistent/Licences.txt");
    EXPECT_EQ(missing.text(), licencesMissing);
    const auto broken = std::filesystem::temp_directory_path() / "orbenvaile-licences-broken.txt";
    std::ofstream(broken, std::ios::binary) << "ok\xff\xfe";
    LicenceText bad(broken);
    EXPECT_EQ(bad.text(), licencesMissing);
    std::filesystem::remove(broken);
}

TEST(SmallTexts, SidebarCountsAndRoleBadges) {
    EXPECT_EQ(sidebarBadge(0), (SidebarBadge{std::nullopt, ""}));
    EXPECT_EQ(sidebarBadge(-3), (SidebarBadge{std::nullopt, ""}));
    EXPECT_EQ(sidebarBadge(1), (SidebarBadge{std::string("1"), "1 new"}));
    EXPECT_EQ(roleBadge(TeamRole::member, false), (RoleBadgeModel{"Member", Colour::secondary, false}));
    EXPECT_EQ(roleBadge(TeamRole::admin, true), (RoleBadgeModel{"Admin", Colour::orange, true}));
}

TEST(SmallTexts, MissedRowsAndTheControlIndicator) {
    MissedCall call;
    EXPECT_EQ(missedRowStyle(call), (MissedRowStyle{Colour::primary, true}));
    call.isViewed = true;
    EXPECT_EQ(missedRowStyle(call), (MissedRowStyle{Colour::secondary, false}));
    const WallTime now = WallTime(std::chrono::seconds(100'000));
    EXPECT_EQ(relativeTime(now - std::chrono::minutes(2), now, "en"), "2 minutes ago");
    EXPECT_EQ(relativeTime(now - std::chrono::seconds(150), now, "en"), "2 minutes ago");
    EXPECT_EQ(relativeTime(now - std::chrono::hours(3), now, "en"), "3 hours ago");
    EXPECT_EQ(relativeTime(now - std::chrono::hours(30), now, "en"), "1 day ago");
    EXPECT_EQ(indicatorTexts("Bo", "Ctrl+Alt+Super+."),
              (IndicatorTexts{"Bo is controlling this Mac", "Stop  Ctrl+Alt+Super+.", "Take control back (Ctrl+Alt+Super+. works anywhere)",
                              "Stop Bo controlling this Mac"}));
    // Where no shortcut works (a Wayland session), none is named; held input is said.
    EXPECT_EQ(indicatorTexts("Bo", "", true),
              (IndicatorTexts{"Bo controls this Mac: their input waits until you answer", "Stop", "Take control back",
                              "Stop Bo controlling this Mac"}));
}

}  // namespace
}  // namespace Orbenvaile::main_window
