#include "Orbenvaile/views/PlatformWords.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile::views {
namespace {

TEST(PlatformWordsTest, ThePlatformsPhrasesBecomeThisOnesAndNamesStay) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"This Mac", "This computer"},
        {"Bo is controlling this Mac", "Bo is controlling this computer"},
        {"Your other Macs show here.", "Your other computers show here."},
        {"Without it, none of your other Macs can connect to this one.",
         "Without it, none of your other computers can connect to this one."},
        {"My Mac", "My computer"},
        {"My Macs", "My computers"},
        {"Your Mac · watching only", "Your computer · watching only"},
        {"Show in Finder", "Show in Files"},
        {"Quit yourself leaves it closed. macOS lists it in Login Items.",
         "Quit yourself leaves it closed. It runs as the systemd user service orbenvaile-relauncher."},
        {"Share technical crash and hang reports with Velmora Corp",
         "Share technical crash reports with Velmora Corp"},
        {"Orbenvaile stops sharing crash and hang reports and asks",
         "Orbenvaile stops sharing crash reports and asks"},
        {"the icon in the menu bar", "the icon in the tray"},
        {"Open System Settings", "Open Settings"},
        {"Mac name", "Computer name"},
        {"You control Bo's Mac", "You control Bo's computer"},
        {"Bo is using the Mac: control paused", "Bo is using the computer: control paused"},
        {"only Macs on the same local network can reach this Mac.",
         "only computers on the same local network can reach this computer."},
        // Names and other words that merely contain the letters stay as they are.
        {"Mac Studio", "Mac Studio"},
        {"Ann MacKenzie", "Ann MacKenzie"},
        {"iMac", "iMac"},
        {"Macsen", "Macsen"},
        {"Machine", "Machine"},
        {"", ""},
        // A replacement is not read again.
        {"this Mac this Mac", "this computer this computer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platformWords(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(platformWords(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(PlatformWordsTest, NoReplacementHoldsAPhraseOfTheTable) {
    for (const auto& [from, to] : platformWordTable()) {
        const std::string once = platformWords(std::string(to));
        EXPECT_EQ(once, to) << from << " -> " << to << " changes again";
    }
}

}  // namespace
}  // namespace Orbenvaile::views
