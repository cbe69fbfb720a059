#include "Orbenvaile/Curtain.hpp"

#include <algorithm>
#include <chrono>

#include "Orbenvaile/CurtainDrawing.hpp"

#include "OrbenvaileHelperKit/SystemPrompts.hpp"

namespace Orbenvaile {
namespace {

constexpr const char* category = "curtain";

dispatch::Micros seconds(double s) { return static_cast<dispatch::Micros>(s * 1'000'000); }

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

Curtain::Curtain(const control::ControlPlatform& platform) : platform_(platform) {
    if (CurtainDrawing* drawing = platform_.curtainDrawing) {
        // The covers and the model live as long as the curtain; the destructor takes this back.
        platform_.covers.setContent([this, drawing](int width, int height) {
            return drawing->draw(model_, platform_.clock.wallMs(), width, height);
        });
        // A key changes several fields: the covers are drawn once for all of them.
        model_.observe([this] {
            if (redrawPosted_ || !up_) return;
            redrawPosted_ = true;
            std::weak_ptr<Curtain> weak = weak_from_this();
            platform_.main.post([weak] {
                if (auto self = weak.lock()) {
                    self->redrawPosted_ = false;
                    self->redraw();
                }
            });
        });
    }
}

Curtain::~Curtain() {
    if (platform_.curtainDrawing) platform_.covers.setContent(nullptr);
    // The shield's thread calls back through a weak reference; stop it before going.
    if (up_) {
        platform_.shield.lower();
        platform_.covers.stopWatching();
        platform_.covers.uncover();
    }
}

std::optional<std::string> Curtain::unavailableOn(const control::ControlPlatform& platform) {
    if (auto why = platform.shield.unavailable()) return why;
    return platform.covers.unavailable();
}

std::optional<std::string> Curtain::unavailableHere(const control::ControlPlatform& platform) {
    if (platform.shield.unavailable()) return std::string(sessionHere);
    if (platform.covers.unavailable()) return std::string(screenHere);
    return std::nullopt;
}

std::optional<std::string> Curtain::raise() {
    if (up_) return std::nullopt;
    if (auto why = unavailableOn(platform_)) return why;
    std::weak_ptr<Curtain> weak = weak_from_this();
    dispatch::Executor& main = platform_.main;
    control::InputShield::Handlers handlers;
    // The shield's thread never waits for the main executor: it posts, in event order.
    handlers.keyTyped = [weak, &main](std::int64_t code, std::string characters) {
        main.post([weak, code, characters = std::move(characters)] {
            if (auto self = weak.lock()) self->keyTyped(code, characters);
        });
    };
    handlers.modifiersChanged = [weak, &main](bool option, bool capsLock) {
        main.post([weak, option, capsLock] {
            if (auto self = weak.lock()) self->modifiersChanged(option, capsLock);
        });
    };
    const std::uint64_t raising = ++raisings_;
    handlers.ended = [weak, &main, raising] {
        main.post([weak, raising] {
            if (auto self = weak.lock()) self->shieldEnded(raising);
        });
    };
    if (!platform_.shield.raise(std::move(handlers))) return std::string(refusal);
    up_ = true;
    cover();
    platform_.covers.watchScreens([weak] {
        if (auto self = weak.lock(); self && self->up_) self->cover();
    });
    watchPrompts();
    return std::nullopt;
}

void Curtain::cover() {
    windowIDs_ = platform_.covers.cover();
    scheduleRedraw();
    changed();
}

dispatch::Micros Curtain::untilRedraw(std::int64_t wallMs, bool checking) {
    constexpr std::int64_t minuteMs = 60'000;
    const std::int64_t intoMinute = ((wallMs % minuteMs) + minuteMs) % minuteMs;
    const auto nextMinute = static_cast<dispatch::Micros>(minuteMs - intoMinute) * 1000;
    return checking ? std::min(nextMinute, spinnerStepUs) : nextMinute;
}

void Curtain::redraw() {
    if (!up_ || !platform_.curtainDrawing) return;
    platform_.covers.redraw();
    scheduleRedraw();
}

// The clock on the covers turns without any change of the model.
void Curtain::scheduleRedraw() {
    if (!up_ || !platform_.curtainDrawing) return;
    std::weak_ptr<Curtain> weak = weak_from_this();
    redrawTimer_ = platform_.main.after(untilRedraw(platform_.clock.wallMs(), model_.checking()), [weak] {
        if (auto self = weak.lock()) self->redraw();
    });
}

void Curtain::lower() {
    if (!up_) return;
    platform_.shield.lower();
    up_ = false;
    platform_.covers.stopWatching();
    redrawTimer_.cancel();
    promptTimer_.cancel();
    prompts_.clear();
    model_.setPromptSince(std::nullopt);
    clearEntry();
    platform_.covers.uncover();
    windowIDs_.clear();
    changed();
}

// Local input reaches the desktop again: the curtain is down, whatever the covers show.
void Curtain::shieldEnded(std::uint64_t raising) {
    if (!up_ || raising != raisings_) return;
    platform_.log.write(dispatch::LogLevel::error, category,
                        "lowered: its input shield stopped (the display dropped its connection)");
    lower();
}

void Curtain::changed() {
    if (onChange) onChange();
}

void Curtain::modifiersChanged(bool option, bool capsLock) {
    reveals_ = option;
    model_.setCapsLock(capsLock);
    model_.setShown(option ? entry_.text() : std::string());
}

void Curtain::keyTyped(std::int64_t code, const std::string& characters) {
    if (!up_ || model_.checking()) return;
    auto outcome = entry_.key(code, characters);
    model_.setTyped(entry_.count());
    model_.setShown(reveals_ ? entry_.text() : std::string());
    model_.setNote("");
    if (auto* submit = std::get_if<OrbenvaileHelperKit::CurtainPasswordEntry::Submit>(&outcome)) {
        const std::string password = std::move(submit->password);
        clearEntry();
        check(password);
        return;
    }
    std::weak_ptr<Curtain> weak = weak_from_this();
    forgets_ = platform_.main.after(seconds(OrbenvaileHelperKit::CurtainPasswordEntry::forgetAfter), [weak] {
        if (auto self = weak.lock()) self->clearEntry();
    });
}

void Curtain::clearEntry() {
    forgets_.cancel();
    entry_.forget();
    model_.setTyped(0);
    model_.setShown("");
    model_.setNote("");
}

void Curtain::check(const std::string& password) {
    if (!checkPassword) return;
    model_.setChecking(true);
    std::weak_ptr<Curtain> weak = weak_from_this();
    dispatch::Executor& main = platform_.main;
    checkPassword(password, [weak, &main](std::optional<bool> answer) {
        main.post([weak, &main, answer] {
            auto self = weak.lock();
            if (!self) return;
            if (answer == true) {
                self->passwordChecked(answer);
                return;
            }
            // A wrong or missing answer is held back; the held-back work keeps the curtain.
            self->answerTimer_ = main.after(seconds(OrbenvaileHelperKit::CurtainPasswordEntry::wrongDelay),
                                            [self, answer] { self->passwordChecked(answer); });
        });
    });
}

void Curtain::passwordChecked(std::optional<bool> answer) {
    model_.setChecking(false);
    if (!up_) return;
    if (!answer) {
        model_.setNote(cannotCheck);
    } else if (*answer) {
        platform_.log.write(dispatch::LogLevel::info, category, "curtain lowered with its password, typed at this Mac");
        lower();
    } else {
        platform_.log.write(dispatch::LogLevel::info, category, "a wrong curtain password was typed at this Mac");
        model_.setNote(wrongPassword);
    }
}

void Curtain::watchPrompts() {
    std::weak_ptr<Curtain> weak = weak_from_this();
    promptTimer_ = platform_.main.every(seconds(promptInterval), [weak] {
        if (auto self = weak.lock()) self->lookForPrompts();
    });
}

void Curtain::lookForPrompts() {
    if (promptLooking_) return;
    promptLooking_ = true;
    auto self = shared_from_this();
    control::WindowQuery& windows = platform_.windows;
    platform_.utility.post([self, &windows] {
        std::vector<OrbenvaileHelperKit::SystemPrompts::Window> list;
        if (auto onScreen = windows.onScreenWindows()) {
            for (const auto& w : *onScreen)
                list.push_back({w.instance, w.bounds ? w.bounds->width : 0, w.bounds ? w.bounds->height : 0});
        }
        auto waiting = OrbenvaileHelperKit::SystemPrompts::waiting(list);
        self->platform_.main.post([self, waiting = std::move(waiting)] { self->promptsSeen(waiting); });
    });
}

void Curtain::promptsSeen(const std::vector<std::string>& waiting) {
    promptLooking_ = false;
    if (!up_) return;
    const auto nowUs = platform_.clock.nowUs();
    auto& log = platform_.log;
    if (!waiting.empty()) {
        const auto names = joined(waiting);
        if (!model_.promptSince()) {
            log.write(dispatch::LogLevel::info, category, "a system prompt is waiting under the curtain (" + names + ")");
            model_.setPromptSince(CurtainModel::WallDate(std::chrono::milliseconds(platform_.clock.wallMs())));
            promptSaidUs_ = nowUs;
            changed();
        } else if (waiting != prompts_ || !promptSaidUs_ || nowUs - *promptSaidUs_ >= seconds(promptRepeat)) {
            const auto waitedMs = platform_.clock.wallMs() - model_.promptSince()->time_since_epoch().count();
            log.write(dispatch::LogLevel::info, category,
                      "a system prompt has been waiting under the curtain for " + std::to_string(waitedMs / 60'000) +
                          " min (" + names + ")");
            promptSaidUs_ = nowUs;
        }
        prompts_ = waiting;
        return;
    }
    if (model_.promptSince()) log.write(dispatch::LogLevel::info, category, "the system prompt under the curtain is gone");
    prompts_.clear();
    if (model_.promptSince()) {
        model_.setPromptSince(std::nullopt);
        changed();
    }
}

}  // namespace Orbenvaile
