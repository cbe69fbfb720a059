// The curtain: black covers on every monitor, local input shut out, down only for the curtain
// password typed at this computer. Lives on the main executor; the shield's thread only hands key
// presses over. Made with std::make_shared: timers and posted work hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/CurtainModel.hpp"
#include "Orbenvaile/control/ControlPlatform.hpp"
#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {

class Curtain : public std::enable_shared_from_this<Curtain> {
public:
    static constexpr const char* refusal = "this Mac's keyboard and mouse cannot be shut out without the Accessibility permission";
    static constexpr const char* wrongPassword = "Wrong password";
    // Said in this computer's settings where the session or the screen never lets it rise.
    static constexpr const char* sessionHere =
        "The curtain cannot rise in this session: the desktop lets no program shut out this computer's keyboard "
        "and mouse. It can in an X11 session.";
    static constexpr const char* screenHere =
        "The curtain cannot rise on this screen: its covers need a true-colour display.";
    static constexpr const char* cannotCheck = "The password cannot be checked right now: try again";
    // The prompt watch looks this often, and repeats its line about the same prompts this rarely.
    static constexpr double promptInterval = 15;
    static constexpr double promptRepeat = 600;
    // While a password is checked the covers are drawn this often, so the spinner turns.
    static constexpr dispatch::Micros spinnerStepUs = 125'000;

    // How long after `wallMs` the covers are next drawn without a change of the model: at the
    // start of the next minute (the clock), or sooner while a password is checked.
    static dispatch::Micros untilRedraw(std::int64_t wallMs, bool checking);

    using PasswordReply = std::function<void(std::optional<bool>)>;

    explicit Curtain(const control::ControlPlatform& platform);
    ~Curtain();
    Curtain(const Curtain&) = delete;
    Curtain& operator=(const Curtain&) = delete;

    // Why the curtain can never rise in this session, as the viewer who asks is told, and as
    // this computer's settings say it; none when it can.
    static std::optional<std::string> unavailableOn(const control::ControlPlatform& platform);
    static std::optional<std::string> unavailableHere(const control::ControlPlatform& platform);

    // None when the curtain is up afterwards, else the refusal.
    std::optional<std::string> raise();
    void lower();

    bool isUp() const { return up_; }
    const std::vector<std::uint32_t>& windowIDs() const { return windowIDs_; }
    CurtainModel& model() { return model_; }
    const CurtainModel& model() const { return model_; }

    // Set by the owner before the first raise. `checkPassword`'s reply may come on any thread.
    std::function<void()> onChange;
    std::function<void(const std::string& password, PasswordReply reply)> checkPassword;

    // From the shield, on the main executor.
    void keyTyped(std::int64_t code, const std::string& characters);
    void modifiersChanged(bool option, bool capsLock);

    void clearEntry();
    void lookForPrompts();

private:
    void cover();
    void check(const std::string& password);
    void passwordChecked(std::optional<bool> answer);
    void watchPrompts();
    void promptsSeen(const std::vector<std::string>& waiting);
    void changed();
    void shieldEnded(std::uint64_t raising);
    void redraw();
    void scheduleRedraw();

    control::ControlPlatform platform_;
    CurtainModel model_;
    bool up_ = false;
    std::uint64_t raisings_ = 0;  // which raising the shield's callbacks belong to
    std::vector<std::uint32_t> windowIDs_;
    OrbenvaileHelperKit::CurtainPasswordEntry entry_;
    bool reveals_ = false;
    dispatch::Timer forgets_;
    dispatch::Timer answerTimer_;
    dispatch::Timer promptTimer_;
    dispatch::Timer redrawTimer_;
    bool redrawPosted_ = false;
    bool promptLooking_ = false;
    std::vector<std::string> prompts_;
    std::optional<dispatch::Micros> promptSaidUs_;
};

}  // namespace Orbenvaile
