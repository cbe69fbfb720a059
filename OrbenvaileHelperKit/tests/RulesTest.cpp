#include <gtest/gtest.h>

#include <limits>

#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileHelperKit/InputGeometry.hpp"
#include "OrbenvaileHelperKit/SharedAppInput.hpp"
#include "OrbenvaileHelperKit/SystemPrompts.hpp"

namespace OrbenvaileHelperKit {
namespace {

namespace M = OrbenvaileHelperAPI::InputModifiers;

TEST(SharedAppInput, Keys) {
    struct Row {
        std::uint16_t code;
        std::uint64_t modifiers;
        bool refused;
    };
    const Row rows[] = {
        {12, M::command, true},           {12, M::function, true},
        {12, M::control, false},          {20, M::shift, false},
        {20, M::command | M::shift, true}, {101, M::control, false},
        {160, 0, true},                   {131, M::shift, true},
        {48, M::command | M::option, true}, {48, M::option, false},
        {123, M::control | M::shift, true}, {96, M::command, true},
        {0, M::function, true},           {0, 0, false},
        {53, 0, false},                   {177, 0, true},
    };
    for (const auto& r : rows) EXPECT_EQ(SharedAppInput::refuses(r.code, r.modifiers), r.refused) << r.code << " " << r.modifiers;
}

TEST(SharedAppInput, Pointer) {
    using Ph = OrbenvaileHelperAPI::HelperInputEvent::PointerPhase;
    using P = SharedAppInput::Pointer;
    struct Row {
        Ph phase;
        bool held, onTheApp;
        P want;
    };
    const Row rows[] = {
        {Ph::move, false, false, P::goes},   {Ph::move, true, false, P::goes},
        {Ph::down, false, true, P::goes},    {Ph::down, true, true, P::goes},
        {Ph::down, false, false, P::refused}, {Ph::down, true, false, P::refused},
        {Ph::up, false, true, P::refused},   {Ph::up, false, false, P::refused},
        {Ph::up, true, true, P::goes},       {Ph::up, true, false, P::letGoOnTheApp},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SharedAppInput::pointer(r.phase, r.held, r.onTheApp), r.want)
            << static_cast<int>(r.phase) << r.held << r.onTheApp;
}

TEST(InputGeometry, DisplayPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double x, y;
        InputGeometry::Rect bounds;
        InputGeometry::Point want;
    };
    const InputGeometry::Rect full{0, 0, 1920, 1080};
    const Row rows[] = {
        {1, 1, full, {1919, 1079}},
        {0.5, 0.5, full, {960, 540}},
        {-0.2, nan, full, {0, 0}},
        {7, 2, full, {1919, 1079}},
        {0, 0, {1920, 0, 1280, 800}, {1920, 0}},
        {1, 1, {1920, 0, 1280, 800}, {3199, 799}},
    };
    for (const auto& r : rows) EXPECT_EQ(InputGeometry::displayPoint(r.x, r.y, r.bounds), r.want) << r.x << "," << r.y;
}

TEST(SystemPrompts, Waiting) {
    using W = SystemPrompts::Window;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        std::vector<W> windows;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"two large of one owner, a narrow one",
         {{"gcr-prompter", 400, 200}, {"gcr-prompter", 500, 300}, {"pinentry", 99, 300}},
         {"gcr-prompter"}},
        {"other case does not count", {{"Gcr-prompter", 400, 200}, {"firefox", 1000, 800}}, {}},
        {"sorted, each once",
         {{"pinentry-gtk-2", 300, 120}, {"lxpolkit", 300, 50}, {"pinentry-gtk-2", 300, 120}},
         {"lxpolkit", "pinentry-gtk-2"}},
        {"too short, NaN", {{"lxpolkit", 300, 49}, {"lxpolkit", nan, 300}}, {}},
        {"none", {}, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(SystemPrompts::waiting(r.windows), r.want) << r.what;
}

}  // namespace
}  // namespace OrbenvaileHelperKit
