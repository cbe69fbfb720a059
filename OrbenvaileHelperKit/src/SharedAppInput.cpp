#include "OrbenvaileHelperKit/SharedAppInput.hpp"

#include <algorithm>
#include <initializer_list>

#include "OrbenvaileHelperAPI/InputModifiers.hpp"

namespace OrbenvaileHelperKit::SharedAppInput {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;

struct Row {
    std::uint64_t required;
    std::initializer_list<std::uint16_t> codes;
};

// In order; the first row that matches refuses.
const Row rows[] = {
    {0, {160, 131, 177}},
    {M::command, {49, 48, 50, 12, 53, 96}},
    {M::command | M::shift, {20, 21, 23, 22}},
    {M::control, {123, 124, 125, 126, 122, 120, 99, 118, 96, 97, 98, 100}},
    {M::function, {0, 8, 45, 12}},
};

}  // namespace

bool refuses(std::uint16_t keyCode, std::uint64_t modifiers) {
    for (const auto& row : rows) {
        if ((modifiers & row.required) != row.required) continue;
        if (std::find(row.codes.begin(), row.codes.end(), keyCode) != row.codes.end()) return true;
    }
    return false;
}

Pointer pointer(OrbenvaileHelperAPI::HelperInputEvent::PointerPhase phase, bool held, bool onTheApp) {
    using Phase = OrbenvaileHelperAPI::HelperInputEvent::PointerPhase;
    switch (phase) {
        case Phase::move: return Pointer::goes;
        case Phase::down: return onTheApp ? Pointer::goes : Pointer::refused;
        case Phase::up:
            if (!held) return Pointer::refused;
            return onTheApp ? Pointer::goes : Pointer::letGoOnTheApp;
    }
    return Pointer::refused;
}

}  // namespace OrbenvaileHelperKit::SharedAppInput
