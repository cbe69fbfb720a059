#include <gtest/gtest.h>

#include "OrbenvaileHelperKit/ControlGate.hpp"

namespace OrbenvaileHelperKit {
namespace {

using V = ControlGate::Verdict;

// One step of a script: an operation on the gate and what it must answer.
struct Step {
    enum Op { begin, end, endAll, admit, local } op;
    const char* session;
    double at;
    int want;  // a Verdict for admit, a Bool for end and local; ignored otherwise
    const char* holderAfter;  // nullptr: nobody holds control
};

void run(const char* name, std::initializer_list<Step> steps) {
    ControlGate gate;
    int n = 0;
    for (const auto& s : steps) {
        ++n;
        switch (s.op) {
            case Step::begin: gate.begin(s.session); break;
            case Step::end: EXPECT_EQ(gate.end(s.session), s.want != 0) << name << " step " << n; break;
            case Step::endAll: gate.endAll(); break;
            case Step::admit: EXPECT_EQ(gate.admit(s.session, s.at), V(s.want)) << name << " step " << n; break;
            case Step::local: EXPECT_EQ(gate.noteLocalActivity(s.at), s.want != 0) << name << " step " << n; break;
        }
        if (s.holderAfter)
            EXPECT_EQ(gate.holder(), std::optional<std::string>(s.holderAfter)) << name << " step " << n;
        else
            EXPECT_EQ(gate.holder(), std::nullopt) << name << " step " << n;
    }
}

constexpr int i(V v) { return static_cast<int>(v); }

TEST(ControlGate, Table) {
    run("never begun", {{Step::admit, "x", 1, i(V::notOpen), nullptr},
                        {Step::begin, "x", 0, 0, nullptr},
                        {Step::end, "x", 0, 0, nullptr},
                        {Step::admit, "x", 2, i(V::notOpen), nullptr}});
    run("handover at 3 s", {{Step::begin, "A", 0, 0, nullptr},
                            {Step::begin, "B", 0, 0, nullptr},
                            {Step::admit, "A", 100, i(V::inject), "A"},
                            {Step::admit, "B", 102.9, i(V::otherController), "A"},
                            {Step::admit, "B", 103.0, i(V::takeOver), "B"},
                            {Step::admit, "A", 103.5, i(V::otherController), "B"}});
    run("refusals refresh nobody", {{Step::begin, "A", 0, 0, nullptr},
                                    {Step::begin, "B", 0, 0, nullptr},
                                    {Step::admit, "A", 10, i(V::inject), "A"},
                                    {Step::admit, "A", 12, i(V::inject), "A"},
                                    {Step::admit, "B", 14.5, i(V::otherController), "A"},
                                    {Step::admit, "B", 14.9, i(V::otherController), "A"},
                                    {Step::admit, "B", 15.0, i(V::takeOver), "B"}});
    run("pause 50, 55, 64.99, 65", {{Step::begin, "A", 0, 0, nullptr},
                                   {Step::local, "", 50, 1, nullptr},
                                   {Step::local, "", 55, 0, nullptr},
                                   {Step::admit, "A", 64.99, i(V::paused), nullptr},
                                   {Step::admit, "A", 65, i(V::inject), "A"},
                                   {Step::local, "", 65.5, 1, "A"}});
    run("no session, no pause", {{Step::local, "", 50, 0, nullptr},
                                 {Step::begin, "A", 0, 0, nullptr},
                                 {Step::admit, "A", 51, i(V::inject), "A"}});
    run("endAll clears the pause", {{Step::begin, "A", 0, 0, nullptr},
                                    {Step::local, "", 10, 1, nullptr},
                                    {Step::endAll, "", 0, 0, nullptr},
                                    {Step::begin, "B", 0, 0, nullptr},
                                    {Step::admit, "B", 11, i(V::inject), "B"}});
    run("ending the holder hands over at once", {{Step::begin, "A", 0, 0, nullptr},
                                                 {Step::begin, "B", 0, 0, nullptr},
                                                 {Step::admit, "A", 20, i(V::inject), "A"},
                                                 {Step::end, "B", 0, 0, "A"},
                                                 {Step::begin, "B", 0, 0, "A"},
                                                 {Step::end, "A", 0, 1, nullptr},
                                                 {Step::admit, "B", 20.1, i(V::inject), "B"}});
}

TEST(ControlGate, PauseValuesAndLapsedPauseKept) {
    ControlGate gate;
    gate.begin("A");
    gate.noteLocalActivity(50);
    EXPECT_EQ(gate.pausedUntil(), 60);
    gate.noteLocalActivity(55);
    EXPECT_EQ(gate.pausedUntil(), 65);
    EXPECT_TRUE(gate.isPaused(64.99));
    EXPECT_FALSE(gate.isPaused(65));
    EXPECT_EQ(gate.admit("A", 70), V::inject);
    EXPECT_EQ(gate.pausedUntil(), 65);  // a lapsed pause is not cleared by admitting
}

}  // namespace
}  // namespace OrbenvaileHelperKit
