#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

#include "Orbenvaile/LiveLog/CleanText.hpp"

namespace Orbenvaile::main_window {

PasswordRow passwordRow(PasswordKind kind, const HostingSnapshot& hosting, bool savingPassword) {
    const bool set = kind == PasswordKind::ownDevices ? hosting.hasOwnDevicesPassword : hosting.hasCurtainPassword;
    PasswordRow row;
    row.title = kind == PasswordKind::ownDevices ? "Own-devices password" : "Curtain password";
    row.state = set ? "Set" : "Not set";
    row.stateColour = set ? Colour::secondary : Colour::orange;
    row.editTitle = set ? "Change…" : "Set…";
    row.showsRemove = set;
    row.enabled = !savingPassword;
    return row;
}

std::string passwordNote(PasswordKind kind) {
    return kind == PasswordKind::ownDevices
               ? "Your other computers prove this password before they can connect (it is never sent over the "
                 "network). Without it, none of your other computers can connect to this one."
               : "Typed at this computer, it takes the curtain down while someone controls it. Without it, nobody "
                 "can raise the curtain.";
}

namespace {
bool canonicallyEqual(const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return a == b;
    const auto x = nfd->normalize(icu::UnicodeString::fromUTF8(a), status);
    const auto y = nfd->normalize(icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) ? x == y : a == b;
}
}  // namespace

std::string PasswordEditor::fitted(std::string_view text) const {
    if (kind != PasswordKind::curtain) return std::string(text);
    // A fresh box given the whole text as one key press: any key but Return, Enter, Delete and
    // Escape (0 is the A key) adds its characters.
    OrbenvaileHelperKit::CurtainPasswordEntry box;
    box.key(0, text);
    return box.text();
}

bool PasswordEditor::mismatch() const { return !second.empty() && !canonicallyEqual(first, second); }

bool PasswordEditor::saveEnabled() const {
    return graphemeCount(first) >= 8 && fitted(first) == first && canonicallyEqual(first, second);
}

float storedThreshold(double sliderValue) { return static_cast<float>(std::round(sliderValue)); }

std::string thresholdLabel(float thresholdDb) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld dB", static_cast<long long>(thresholdDb));
    return text;
}

WatcherCard watcherCard(const Watcher& w, bool helperReady) {
    WatcherCard card;
    card.symbol = w.isControlling ? "cursorarrow.click.2" : "eye";
    card.symbolColour = w.isControlling ? Colour::red : Colour::blue;
    card.status = w.isOwnMac ? "Your Mac" : w.isGuest ? "Guest" : "Colleague";
    if (w.fromBrowser) card.status += " · web browser";
    card.status += w.isControlling ? " · controlling this Mac" : std::string(" · ") + (w.mayControl ? "may control" : "watching only");
    if (w.mayControl) {
        card.button = WatcherCard::Button::viewOnly;
        card.buttonHelp = "Take control back: " + w.name + " can only watch";
    } else if (helperReady) {
        card.button = WatcherCard::Button::giveControl;
        card.buttonHelp = "Let " + w.name + " use the mouse and keyboard of this Mac";
    }
    card.stopHelp = "Stop " + w.name + " watching";
    return card;
}

}  // namespace Orbenvaile::main_window
