// The real engines' adapters: the application's words for the core's enumerations, password
// records in a secret store through the core, and the viewer engine's refusal as the user's sentence.
#include <gtest/gtest.h>

#include "CoreVocabulary.hpp"
#include "Orbenvaile/LiveCore/EngineHosts.hpp"
#include "Orbenvaile/LiveCore/EngineViewers.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;

// The application's own words for the core's enumerations, mapped case by case both ways.
TEST(CoreVocabularyTest, InputCrossesBothWaysCaseByCase) {
    using In = OrbenvaileMedia::InputEvent;
    const std::pair<E::InputEvent, InputEvent> inputs[] = {
        {{E::InputEvent::pointer{E::PointerPhase::up, E::MouseButton::middle, 0.25, 0.5, 2, 0x20000}},
         In::Pointer{In::PointerPhase::up, In::Button::middle, 0.25, 0.5, 2, 0x20000}},
        {{E::InputEvent::pointer{E::PointerPhase::down, E::MouseButton::left, 0, 0, 1, 0}},
         In::Pointer{In::PointerPhase::down, In::Button::left, 0, 0, 1, 0}},
        {{E::InputEvent::pointer{E::PointerPhase::move, E::MouseButton::right, 0, 1, 1, 0}},
         In::Pointer{In::PointerPhase::move, In::Button::right, 0, 1, 1, 0}},
        {{E::InputEvent::pointer{E::PointerPhase::move, std::nullopt, 1, 0, 1, 0}},
         In::Pointer{In::PointerPhase::move, std::nullopt, 1, 0, 1, 0}},
        {{E::InputEvent::scroll{0.1, 0.2, -3, 4, 0x100000}}, In::Scroll{0.1, 0.2, -3, 4, 0x100000}},
        {{E::InputEvent::key{36, true, false, 0}}, In::Key{36, true, false, 0}},
        {{E::InputEvent::text{"é"}}, In::Text{"é"}},
    };
    for (const auto& [core, media] : inputs) {
        EXPECT_EQ(mediaInput(core), media);
        EXPECT_EQ(coreInput(media), core);
    }
}

TEST(CoreVocabularyTest, EveryCloseKindKeepsItsName) {
    const std::pair<E::CloseKind, CloseKind> kinds[] = {
        {E::CloseKind::dropped, CloseKind::dropped},
        {E::CloseKind::unreachable, CloseKind::unreachable},
        {E::CloseKind::noPath, CloseKind::noPath},
        {E::CloseKind::hostUnknown, CloseKind::hostUnknown},
        {E::CloseKind::hostUnverified, CloseKind::hostUnverified},
        {E::CloseKind::hostGone, CloseKind::hostGone},
        {E::CloseKind::hostStopped, CloseKind::hostStopped},
        {E::CloseKind::refused, CloseKind::refused},
        {E::CloseKind::declined, CloseKind::declined},
        {E::CloseKind::noAnswer, CloseKind::noAnswer},
        {E::CloseKind::passwordNeeded, CloseKind::passwordNeeded},
        {E::CloseKind::wrongPassword, CloseKind::wrongPassword},
        {E::CloseKind::passwordLocked, CloseKind::passwordLocked},
        {E::CloseKind::noPassword, CloseKind::noPassword},
        {E::CloseKind::fault, CloseKind::fault},
        {E::CloseKind::stopped, CloseKind::stopped},
    };
    for (const auto& [core, model] : kinds) EXPECT_EQ(modelCloseKind(core), model) << static_cast<int>(core);
}

TEST(EnginePasswordsTest, RecordsGoToTheSecretStore) {
    auto store = E::memorySecretStore();
    EnginePasswords passwords([store] { return store; });
    EXPECT_FALSE(passwords.ownDevicesPasswordIsSet());
    EXPECT_FALSE(passwords.curtainPasswordIsSet());
    passwords.setCurtainPassword("open sesame");
    EXPECT_TRUE(passwords.curtainPasswordIsSet());
    EXPECT_TRUE(passwords.curtainPasswordMatches("open sesame"));
    EXPECT_FALSE(passwords.curtainPasswordMatches("open"));
    passwords.setCurtainPassword("");
    EXPECT_FALSE(passwords.curtainPasswordIsSet());
    const auto code = passwords.newGuestCode();
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');

    EnginePasswords none([] { return std::shared_ptr<E::SecretStore>(); });
    EXPECT_THROW(none.curtainPasswordIsSet(), std::runtime_error);
}

struct IgnoredEvents final : E::ViewerListener {
    void onEvent(const E::ViewerEvent&) override {}
};

TEST(EngineViewerFactoryTest, ARefusedSessionIsTheUsersSentence) {
    EngineViewerFactory factory([] { return std::shared_ptr<E::Signer>(); });
    auto options = E::ViewerOptions::init(
        "127.0.0.1", 47800, {}, E::ViewerCredential{E::ViewerCredential::guest{"Ann", "ABCD-EFGH"}}, 640, 480);
    try {
        factory.connect(options, std::make_shared<IgnoredEvents>(),
                        std::make_shared<OrbenvaileLiveTesting::NullMediaSink>());
        ADD_FAILURE() << "an empty host key was taken";
    } catch (const CoreError& e) {
        EXPECT_FALSE(e.message().empty());
    }
}

}  // namespace
}  // namespace Orbenvaile::live
