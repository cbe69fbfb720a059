#include <gtest/gtest.h>

#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

namespace Orbenvaile::main_window {
namespace {

TEST(PasswordEditorTest, EightCharactersThatMatch) {
    struct Row {
        std::string first;
        std::string second;
        bool mismatch;
        bool save;
    };
    const std::string emoji8 = "😀😀😀😀😀😀😀😀";
    const std::vector<Row> rows = {
        {"1234567", "1234567", false, false},
        {"12345678", "12345678", false, true},
        {"12345678", "12345679", true, false},
        {"12345678", "", false, false},
        {emoji8, emoji8, false, true},
        {emoji8.substr(0, emoji8.size() - 4), emoji8.substr(0, emoji8.size() - 4), false, false},
        {"caf\u00e9 bar", "cafe\u0301 bar", false, true},
        {"        ", "        ", false, true},
    };
    for (const auto& row : rows)
        for (const PasswordKind kind : {PasswordKind::ownDevices, PasswordKind::curtain}) {
            const PasswordEditor editor{kind, row.first, row.second};
            EXPECT_EQ(editor.mismatch(), row.mismatch) << row.first << "|" << row.second;
            EXPECT_EQ(editor.saveEnabled(), row.save) << row.first << "|" << row.second;
        }
}

// The curtain password's editor keeps what the curtain's box would take of the same paste, so that
// every curtain password saved can be typed there: no more characters than the box holds, none of
// those it drops (control characters, and the private-use range of arrow and function keys). What
// the box would not keep whole cannot be saved. The own-devices password keeps every character.
TEST(PasswordEditorTest, KeepsWhatTheCurtainBoxTakes) {
    const auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Row {
        const char* name;
        std::string typed;
        std::string kept;
    };
    const std::vector<Row> rows = {
        {"128 letters", std::string(128, 'a'), std::string(128, 'a')},
        {"129 letters", std::string(129, 'a'), std::string(128, 'a')},
        {"129 accented, two scalars each", times("e\u0301", 129), times("e\u0301", 128)},
        {"129 emoji", times("😀", 129), times("😀", 128)},
        {"a flag after 127 letters", std::string(127, 'a') + "🇫🇷", std::string(127, 'a') + "🇫🇷"},
        {"a tab", "pass\tword1", "password1"},
        {"a newline at the end", "password1\n", "password1"},
        {"a carriage return and a delete", "pass\rword\x7f" "1", "password1"},
        {"escape and other controls", "\x1b\x01password\x1f", "password"},
        {"an arrow key's character", "password\uF702", "password"},
        {"the last of that range", "\uF8FFpassword", "password"},
        {"just outside it", "password\uF6FF\uF900", "password\uF6FF\uF900"},
        {"a space and accents stay", "caf\u00e9 au lait", "caf\u00e9 au lait"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PasswordEditor curtain{PasswordKind::curtain, {}, {}};
        const std::string kept = curtain.fitted(row.typed);
        EXPECT_EQ(kept, row.kept);
        OrbenvaileHelperKit::CurtainPasswordEntry box;
        box.key(0, row.typed);
        EXPECT_EQ(kept, box.text());
        EXPECT_EQ((PasswordEditor{PasswordKind::curtain, row.typed, row.typed}.saveEnabled()), row.typed == row.kept);
        EXPECT_TRUE((PasswordEditor{PasswordKind::curtain, kept, kept}.saveEnabled()));
        // The own-devices password is never typed into that box: it is kept and saved as typed.
        const PasswordEditor own{PasswordKind::ownDevices, {}, {}};
        EXPECT_EQ(own.fitted(row.typed), row.typed);
        EXPECT_TRUE((PasswordEditor{PasswordKind::ownDevices, row.typed, row.typed}.saveEnabled()));
    }
}

TEST(PasswordRowTest, SetAndNotSet) {
    HostingSnapshot hosting;
    hosting.hasCurtainPassword = true;
    const auto own = passwordRow(PasswordKind::ownDevices, hosting, false);
    EXPECT_EQ(own.state, "Not set");
    EXPECT_EQ(own.stateColour, Colour::orange);
    EXPECT_EQ(own.editTitle, "Set…");
    EXPECT_FALSE(own.showsRemove);
    const auto curtain = passwordRow(PasswordKind::curtain, hosting, true);
    EXPECT_EQ(curtain.title, "Curtain password");
    EXPECT_EQ(curtain.state, "Set");
    EXPECT_EQ(curtain.editTitle, "Change…");
    EXPECT_TRUE(curtain.showsRemove);
    EXPECT_FALSE(curtain.enabled);
}

TEST(MicGate, ThresholdRoundsHalvesAwayAndTheLabelTruncates) {
    EXPECT_EQ(storedThreshold(-45.5), -46.0f);
    EXPECT_EQ(storedThreshold(-45.4), -45.0f);
    EXPECT_EQ(storedThreshold(-20.0), -20.0f);
    EXPECT_EQ(thresholdLabel(-46.0f), "-46 dB");
    EXPECT_EQ(thresholdLabel(-45.9f), "-45 dB");
}

TEST(WatcherCards, StatusLinesAndButtons) {
    Watcher guest{"4", "Gus", false, false, false, true, true};
    auto card = watcherCard(guest, true);
    EXPECT_EQ(card.status, "Guest · web browser · watching only");
    EXPECT_EQ(card.symbol, "eye");
    EXPECT_EQ(card.button, WatcherCard::Button::giveControl);
    EXPECT_EQ(card.buttonHelp, "Let Gus use the mouse and keyboard of this Mac");
    EXPECT_EQ(watcherCard(guest, false).button, WatcherCard::Button::none);

    Watcher colleague{"5", "Bo", false, true, true, false, false};
    card = watcherCard(colleague, false);
    EXPECT_EQ(card.status, "Colleague · controlling this Mac");
    EXPECT_EQ(card.symbolColour, Colour::red);
    EXPECT_EQ(card.button, WatcherCard::Button::viewOnly);
    EXPECT_EQ(card.buttonHelp, "Take control back: Bo can only watch");
    EXPECT_EQ(card.stopHelp, "Stop Bo watching");
    Watcher own{"6", "Studio", true, false, true, false, false};
    EXPECT_EQ(watcherCard(own, true).status, "Your Mac · may control");
}

}  // namespace
}  // namespace Orbenvaile::main_window
