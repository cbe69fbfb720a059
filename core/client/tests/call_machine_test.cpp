#include "orbenvaile/client/call/call_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orbenvaile::client::call {
namespace {

using model::CallEndReason;
using Ev = model::CallMachineEvent;

// A clock the test moves by hand; shared so the test keeps hold of it after the machine owns it.
struct FakeTime {
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);

    CallTime time(std::int64_t started_unix_ms = 1'700'000'000'000) const {
        struct Clock : CallClock {
            std::shared_ptr<std::atomic<std::uint64_t>> now;
            std::shared_ptr<std::atomic<bool>> failing;
            std::optional<std::uint64_t> now_us() override {
                if (*failing) return std::nullopt;
                return now->load();
            }
        };
        auto clock = std::make_unique<Clock>();
        clock->now = now;
        clock->failing = failing;
        return CallTime{std::move(clock), started_unix_ms};
    }
    void advance_us(std::uint64_t us) const { *now += us; }
};

const char* reason_name(CallEndReason r) {
    switch (r) {
        case CallEndReason::HungUp: return "HungUp";
        case CallEndReason::Declined: return "Declined";
        case CallEndReason::NoAnswer: return "NoAnswer";
        case CallEndReason::NotDisturbed: return "NotDisturbed";
        case CallEndReason::CallerGaveUp: return "CallerGaveUp";
        case CallEndReason::AnsweredElsewhere: return "AnsweredElsewhere";
        case CallEndReason::Failed: return "Failed";
    }
    return "?";
}

// One line per event, so that a whole sequence compares (and prints) as a string.
std::string describe(const std::vector<Ev>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ", ";
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Ev::Ring>) out += "Ring(" + c.caller.id + ")";
                else if constexpr (std::is_same_v<C, Ev::StopRinging>) out += "StopRinging";
                else if constexpr (std::is_same_v<C, Ev::Answer>) out += "Answer";
                else if constexpr (std::is_same_v<C, Ev::Decline>) out += "Decline";
                else if constexpr (std::is_same_v<C, Ev::Connected>) out += "Connected";
                else if constexpr (std::is_same_v<C, Ev::Ended>) out += std::string("Ended(") + reason_name(c.reason) + ")";
                else if constexpr (std::is_same_v<C, Ev::Missed>) out += "Missed(" + c.caller.id + ")";
                else if constexpr (std::is_same_v<C, Ev::Invite>) out += "Invite(" + c.person.id + ")";
                else if constexpr (std::is_same_v<C, Ev::InviteEnded>)
                    out += "InviteEnded(" + c.person.id + ", " + reason_name(c.reason) + ")";
                else if constexpr (std::is_same_v<C, Ev::PersonJoined>) out += "PersonJoined(" + c.person.id + ":" + c.person.name + ")";
                else if constexpr (std::is_same_v<C, Ev::PersonLeft>) out += "PersonLeft(" + c.person.id + ")";
                else if constexpr (std::is_same_v<C, Ev::JoinRequested>) out += "JoinRequested(" + c.person.id + ")";
                else if constexpr (std::is_same_v<C, Ev::JoinRequestClosed>) out += "JoinRequestClosed(" + c.person.id + ")";
                else if constexpr (std::is_same_v<C, Ev::LetIn>) out += "LetIn(" + c.person.id + ")";
                else if constexpr (std::is_same_v<C, Ev::KeepOut>) out += "KeepOut(" + c.person.id + ")";
            },
            e.value);
    }
    return out;
}

std::string describe(const model::CallMachineState& s) {
    using S = model::CallMachineState;
    if (std::holds_alternative<S::Ringing>(s.value)) return "Ringing";
    if (std::holds_alternative<S::Knocking>(s.value)) return "Knocking";
    if (std::holds_alternative<S::Connected>(s.value)) return "Connected";
    return std::string("Ended(") + reason_name(std::get<S::Ended>(s.value).reason) + ")";
}

enum class Start { RingingIncoming, RingingOutgoing, Knocking, Connected, Ended };

// A machine in the given phase with its set-up events already taken. The peer is "p".
std::shared_ptr<CallMachine> machine_in(Start start, const FakeTime& clock) {
    std::shared_ptr<CallMachine> m;
    switch (start) {
        case Start::RingingIncoming: m = CallMachine::incoming("p", "Pat", clock.time()); break;
        case Start::RingingOutgoing: m = CallMachine::outgoing("p", "Pat", clock.time()); break;
        case Start::Knocking: m = CallMachine::ask_to_join("p", "Pat", clock.time()); break;
        case Start::Connected:
        case Start::Ended:
            m = CallMachine::outgoing("p", "Pat", clock.time());
            m->answered();
            if (start == Start::Ended) m->hang_up();
            break;
    }
    (void)m->events();
    return m;
}

struct Row {
    const char* operation;
    std::function<void(CallMachine&, const FakeTime&)> run;
    // Expected events and resulting state per starting phase; "-" means ignored (nothing queued,
    // phase unchanged).
    const char* cells[5][2];
};

TEST(CallMachine, OperationByPhaseTable) {
    const auto deadline = [](CallMachine& m, const FakeTime& t) {
        t.advance_us(kOutgoingRingUs);
        (void)m;
    };
    const std::vector<Row> rows = {
        {"accept", [](CallMachine& m, const FakeTime&) { m.accept(); },
         {{"StopRinging, Answer, Connected", "Connected"}, {"-", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"}}},
        {"answered", [](CallMachine& m, const FakeTime&) { m.answered(); },
         {{"-", "-"}, {"Connected", "Connected"}, {"Connected", "Connected"}, {"-", "-"}, {"-", "-"}}},
        {"decline", [](CallMachine& m, const FakeTime&) { m.decline(); },
         {{"StopRinging, Decline, Ended(Declined)", "Ended(Declined)"}, {"-", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"}}},
        {"hang_up", [](CallMachine& m, const FakeTime&) { m.hang_up(); },
         {{"StopRinging, Decline, Ended(Declined)", "Ended(Declined)"},
          {"Ended(HungUp)", "Ended(HungUp)"},
          {"Ended(HungUp)", "Ended(HungUp)"},
          {"Ended(HungUp)", "Ended(HungUp)"},
          {"-", "-"}}},
        {"refused", [](CallMachine& m, const FakeTime&) { m.refused("they are not taking calls right now"); },
         {{"-", "-"},
          {"Ended(NotDisturbed)", "Ended(NotDisturbed)"},
          {"Ended(NotDisturbed)", "Ended(NotDisturbed)"},
          {"-", "-"},
          {"-", "-"}}},
        {"remote_ended(false)", [](CallMachine& m, const FakeTime&) { m.remote_ended(false); },
         {{"StopRinging, Missed(p), Ended(CallerGaveUp)", "Ended(CallerGaveUp)"},
          {"Ended(Failed)", "Ended(Failed)"},
          {"Ended(Failed)", "Ended(Failed)"},
          {"Ended(HungUp)", "Ended(HungUp)"},
          {"-", "-"}}},
        {"remote_ended(true)", [](CallMachine& m, const FakeTime&) { m.remote_ended(true); },
         {{"StopRinging, Ended(AnsweredElsewhere)", "Ended(AnsweredElsewhere)"},
          {"Ended(Failed)", "Ended(Failed)"},
          {"Ended(Failed)", "Ended(Failed)"},
          {"Ended(HungUp)", "Ended(HungUp)"},
          {"-", "-"}}},
        {"deadline reached", deadline,
         {{"StopRinging, Missed(p), Ended(NoAnswer)", "Ended(NoAnswer)"},
          {"Ended(NoAnswer)", "Ended(NoAnswer)"},
          {"Ended(NoAnswer)", "Ended(NoAnswer)"},
          {"-", "-"},
          {"-", "-"}}},
        {"add_person", [](CallMachine& m, const FakeTime&) { m.add_person("q", "Quinn"); },
         {{"-", "-"}, {"-", "-"}, {"-", "-"}, {"Invite(q)", "Connected"}, {"-", "-"}}},
        {"join_requested", [](CallMachine& m, const FakeTime&) { m.join_requested("k", "Kim"); },
         {{"-", "-"}, {"-", "-"}, {"-", "-"}, {"JoinRequested(k)", "Connected"}, {"-", "-"}}},
        {"person_joined", [](CallMachine& m, const FakeTime&) { m.person_joined("q", "Quinn"); },
         {{"-", "-"}, {"-", "-"}, {"-", "-"}, {"PersonJoined(q:Quinn)", "Connected"}, {"-", "-"}}},
        {"person_left", [](CallMachine& m, const FakeTime&) { m.person_left("p"); },
         {{"-", "-"}, {"-", "-"}, {"-", "-"}, {"PersonLeft(p), Ended(HungUp)", "Ended(HungUp)"}, {"-", "-"}}},
    };
    const Start starts[] = {Start::RingingIncoming, Start::RingingOutgoing, Start::Knocking, Start::Connected, Start::Ended};
    const char* start_names[] = {"Ringing/Incoming", "Ringing/Outgoing", "Knocking", "Connected", "Ended"};
    for (const auto& row : rows) {
        for (int s = 0; s < 5; ++s) {
            SCOPED_TRACE(std::string(row.operation) + " in " + start_names[s]);
            FakeTime clock;
            auto m = machine_in(starts[s], clock);
            const std::string before = describe(m->state());
            row.run(*m, clock);
            const std::string events = describe(m->events());
            const std::string expected_events = row.cells[s][0];
            const std::string expected_state = row.cells[s][1];
            EXPECT_EQ(events, expected_events == "-" ? "" : expected_events);
            EXPECT_EQ(describe(m->state()), expected_state == "-" ? before : expected_state);
        }
    }
}

TEST(CallMachine, FreshMachinesAndTheirDeadlines) {
    FakeTime t;
    auto in = CallMachine::incoming("c", "Cleo", t.time());
    EXPECT_EQ(in->next_timeout_ms(), 30000u);
    EXPECT_EQ(describe(in->events()), "Ring(c)");
    EXPECT_EQ(describe(in->events()), "");
    EXPECT_EQ(in->direction(), model::CallDirection::Incoming);

    auto out = CallMachine::outgoing("c", "Cleo", t.time());
    EXPECT_EQ(describe(out->events()), "");
    EXPECT_EQ(out->next_timeout_ms(), 35000u);
    EXPECT_EQ(out->direction(), model::CallDirection::Outgoing);

    auto knock = CallMachine::ask_to_join("c", "Cleo", t.time());
    EXPECT_EQ(knock->next_timeout_ms(), 30000u);
    EXPECT_EQ(knock->direction(), model::CallDirection::Outgoing);
    EXPECT_EQ(knock->peer(), (model::CallPerson{"c", "Cleo"}));

    // One microsecond short of each deadline nothing runs out.
    t.advance_us(kIncomingRingUs - 1);
    EXPECT_EQ(in->next_timeout_ms(), 1u);
    EXPECT_EQ(describe(in->events()), "");
    EXPECT_EQ(describe(knock->events()), "");
    t.advance_us(1);
    EXPECT_EQ(in->next_timeout_ms(), 0u);
    EXPECT_EQ(describe(knock->events()), "Ended(NoAnswer)");
    EXPECT_EQ(describe(out->events()), "");
    t.advance_us(kOutgoingRingUs - kIncomingRingUs);
    EXPECT_EQ(describe(out->events()), "Ended(NoAnswer)");
    EXPECT_EQ(out->next_timeout_ms(), std::nullopt);
}

TEST(CallMachine, TimeoutRoundsUpToWholeMilliseconds) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 1}, {1000, 1}, {1001, 2}, {0, 0}, {35'000'000, 35000}};
    for (const auto& [left_us, ms] : cases) {
        FakeTime t;
        auto m = CallMachine::outgoing("c", "Cleo", t.time());
        t.advance_us(kOutgoingRingUs - left_us);
        EXPECT_EQ(m->next_timeout_ms(), ms) << left_us;
    }
}

TEST(CallMachine, MissedCallCarriesTheWallTimeOfTheEventsCall) {
    FakeTime t;
    auto m = CallMachine::incoming("c", "Cleo", t.time(1'000'000));
    (void)m->events();
    t.advance_us(kIncomingRingUs + 2'500'999);  // looked at 2.5 s late
    const auto events = m->events();
    ASSERT_EQ(describe(events), "StopRinging, Missed(c), Ended(NoAnswer)");
    const auto& missed = std::get<Ev::Missed>(events[1].value);
    EXPECT_EQ(missed.at_unix_ms, 1'000'000 + 32'500);
    EXPECT_EQ(missed.caller, (model::CallPerson{"c", "Cleo"}));
    EXPECT_EQ(m->next_timeout_ms(), std::nullopt);

    // The caller giving up is stamped when it happened, not when the events are taken.
    FakeTime u;
    auto gave_up = CallMachine::incoming("c", "Cleo", u.time(5000));
    u.advance_us(3'000'000);
    gave_up->remote_ended(false);
    u.advance_us(10'000'000);
    const auto later = gave_up->events();
    ASSERT_EQ(describe(later), "Ring(c), StopRinging, Missed(c), Ended(CallerGaveUp)");
    EXPECT_EQ(std::get<Ev::Missed>(later[2].value).at_unix_ms, 8000);
}

TEST(CallMachine, RefusalTextsMapExactly) {
    const std::pair<const char*, CallEndReason> cases[] = {
        {"the person at the host said no", CallEndReason::Declined},
        {"nobody at the host answered", CallEndReason::NoAnswer},
        {"Nobody at the host answered", CallEndReason::Failed},
        {"they are not taking calls right now", CallEndReason::NotDisturbed},
        {"they are not taking calls right now.", CallEndReason::Failed},
        {"", CallEndReason::Failed},
    };
    for (const auto& [text, reason] : cases) EXPECT_EQ(refusal_reason(text), reason) << text;
}

TEST(CallMachine, HangingUpEndsInvitationsAndKnocksInKeyOrder) {
    FakeTime t;
    auto m = machine_in(Start::Connected, t);
    m->add_person("b", "Bo");
    m->join_requested("k", "Kim");
    m->add_person("a", "Al");
    EXPECT_EQ(describe(m->events()), "Invite(b), JoinRequested(k), Invite(a)");
    m->hang_up();
    m->hang_up();
    EXPECT_EQ(describe(m->events()), "InviteEnded(a, HungUp), InviteEnded(b, HungUp), JoinRequestClosed(k), Ended(HungUp)");
    EXPECT_TRUE(m->participants().empty());
    EXPECT_EQ(m->next_timeout_ms(), std::nullopt);
}

TEST(CallMachine, InvitationsAndJoinRequests) {
    FakeTime t;
    auto m = machine_in(Start::Connected, t);
    m->add_person("p", "Pat");  // already a participant
    m->add_person("q", "Quinn");
    m->add_person("q", "Quinn again");
    m->join_requested("k", "Kim");
    m->join_requested("k", "Kim again");
    m->join_requested("p", "Pat");  // a participant does not knock
    EXPECT_EQ(describe(m->events()), "Invite(q), JoinRequested(k)");

    // Joining removes the invitation silently; the name given on joining is the one kept.
    m->person_joined("q", "Quinn B.");
    m->person_joined("q", "Quinn C.");
    EXPECT_EQ(describe(m->events()), "PersonJoined(q:Quinn B.)");
    const auto people = m->participants();
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0], (model::CallPerson{"p", "Pat"}));
    EXPECT_EQ(people[1], (model::CallPerson{"q", "Quinn B."}));

    m->let_in("k");
    m->let_in("k");
    m->join_requested("j", "Jo");
    m->keep_out("j");
    m->join_requested("h", "Hal");
    m->join_request_closed("h");
    m->add_person("r", "Ray");
    m->person_declined("r", CallEndReason::NotDisturbed);
    m->person_declined("r", CallEndReason::NotDisturbed);
    m->person_left("zz");
    EXPECT_EQ(describe(m->events()),
              "JoinRequestClosed(k), LetIn(k), JoinRequested(j), JoinRequestClosed(j), KeepOut(j), "
              "JoinRequested(h), JoinRequestClosed(h), Invite(r), InviteEnded(r, NotDisturbed)");

    // Leaving one by one: the call ends with the last participant.
    m->person_left("p");
    EXPECT_EQ(describe(m->events()), "PersonLeft(p)");
    m->person_left("q");
    EXPECT_EQ(describe(m->events()), "PersonLeft(q), Ended(HungUp)");
}

TEST(CallMachine, InvitationsAndKnocksRunOutOnTheirOwnDeadlines) {
    FakeTime t;
    auto m = machine_in(Start::Connected, t);
    EXPECT_EQ(m->next_timeout_ms(), std::nullopt);
    m->add_person("b", "Bo");
    t.advance_us(10'000'000);
    m->join_requested("k", "Kim");
    m->add_person("a", "Al");
    (void)m->events();
    EXPECT_EQ(m->next_timeout_ms(), 20000u);
    t.advance_us(20'000'000);
    EXPECT_EQ(describe(m->events()), "InviteEnded(b, NoAnswer)");
    EXPECT_EQ(m->next_timeout_ms(), 10000u);
    t.advance_us(15'000'000);
    EXPECT_EQ(describe(m->events()), "InviteEnded(a, NoAnswer), JoinRequestClosed(k), KeepOut(k)");
    EXPECT_EQ(m->next_timeout_ms(), std::nullopt);
    EXPECT_EQ(describe(m->state()), "Connected");
}

TEST(CallMachine, ParticipantsOnlyWhileConnected) {
    FakeTime t;
    auto m = CallMachine::ask_to_join("p", "Pat", t.time());
    EXPECT_TRUE(m->participants().empty());
    m->answered();
    ASSERT_EQ(m->participants().size(), 1u);
    EXPECT_EQ(m->participants()[0], (model::CallPerson{"p", "Pat"}));
    m->refused("the person at the host said no");  // too late: ignored
    EXPECT_EQ(describe(m->events()), "Connected");
    m->remote_ended(false);
    EXPECT_TRUE(m->participants().empty());
    EXPECT_EQ(describe(m->events()), "Ended(HungUp)");
}

TEST(CallMachine, FailingClockReadsAsZero) {
    FakeTime t;
    t.advance_us(50'000'000);
    *t.failing = true;
    auto m = CallMachine::outgoing("p", "Pat", t.time());
    *t.failing = false;
    // The deadline was set from a reading of 0, so it has passed at 50 s.
    EXPECT_EQ(m->next_timeout_ms(), 0u);
    EXPECT_EQ(describe(m->events()), "Ended(NoAnswer)");
}

TEST(CallMachine, SystemTimeStartsNearZero) {
    auto m = CallMachine::incoming("p", "Pat");
    const auto left = m->next_timeout_ms();
    ASSERT_TRUE(left.has_value());
    EXPECT_LE(*left, 30000u);
    EXPECT_GT(*left, 25000u);
    EXPECT_EQ(describe(m->events()), "Ring(p)");
}

}  // namespace
}  // namespace orbenvaile::client::call
