#include "orbenvaile/wire/model_conversions.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::wire {
namespace {

TEST(ModelConversions, InputEventsCarryEveryField) {
    const InputEvent cases[] = {
        InputEvent(Pointer{PointerPhase::Down, MouseButton::Right, 0.25, 0.75, -2, 0x9F0000}),
        InputEvent(Pointer{PointerPhase::Up, std::nullopt, 1, 0, 0, 1}),
        InputEvent(Pointer{PointerPhase::Move, MouseButton::Middle, 0, 0, 1, 0}),
        InputEvent(Pointer{PointerPhase::Move, MouseButton::Left, 0, 0, 1, 0}),
        InputEvent(Scroll{0.5, 0.5, -3.5, 12, 0x20000}),
        InputEvent(Key{65535, true, false, 0x100000}),
        InputEvent::text("h\xC3\xA9llo"),
    };
    for (const InputEvent& e : cases) EXPECT_EQ(from_model(to_model(e)), e);

    const model::InputEvent pointer = to_model(cases[0]);
    const auto* p = std::get_if<model::InputEvent::Pointer>(&pointer.value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->phase, model::PointerPhase::Down);
    EXPECT_EQ(p->button, std::optional(model::MouseButton::Right));
    EXPECT_EQ(p->x, 0.25);
    EXPECT_EQ(p->y, 0.75);
    EXPECT_EQ(p->clicks, -2);
    EXPECT_EQ(p->modifiers, 0x9F0000u);
    const model::InputEvent text = to_model(cases[6]);
    ASSERT_NE(std::get_if<model::InputEvent::Text>(&text.value), nullptr);
    EXPECT_EQ(std::get<model::InputEvent::Text>(text.value).text, "h\xC3\xA9llo");
}

TEST(ModelConversions, DrawEndIsTrueOrAbsentOnTheWire) {
    const Draw going_on{7, {{0.1, 0.2}, {0.3, 0.4}}, std::nullopt};
    const model::DrawPiece piece = to_model(going_on);
    EXPECT_EQ(piece.stroke, 7u);
    EXPECT_FALSE(piece.end);
    ASSERT_EQ(piece.points.size(), 2u);
    EXPECT_EQ(piece.points[1].x, 0.3);
    EXPECT_EQ(piece.points[1].y, 0.4);
    EXPECT_EQ(from_model(piece), going_on);

    EXPECT_TRUE(to_model(Draw{1, {}, false}).end == false);
    EXPECT_TRUE(to_model(Draw{1, {}, true}).end);
    EXPECT_EQ(from_model(model::DrawPiece{1, {}, true}).end, std::optional<bool>(true));
    EXPECT_EQ(from_model(model::DrawPiece{1, {}, false}).end, std::nullopt);
}

TEST(ModelConversions, RecordsMapFieldForField) {
    const DisplayInfo display{3, 2560, 1440, true};
    EXPECT_EQ(to_model(display), (model::DisplayInfo{3, 2560, 1440, true}));
    EXPECT_EQ(from_model(to_model(display)), display);

    const StreamInfo stream{1, 1280, 800, 2560, 1600, "h264"};
    EXPECT_EQ(to_model(stream), (model::StreamInfo{1, 1280, 800, 2560, 1600, "h264"}));
    EXPECT_EQ(from_model(to_model(stream)), stream);
    EXPECT_EQ(from_model(to_model(StreamInfo{1, 2, 3, 4, 5, std::nullopt})).codec, std::nullopt);

    const AudioState audio{true, std::nullopt, false};
    EXPECT_EQ(to_model(audio), (model::AudioState{true, std::nullopt, false}));
    EXPECT_EQ(from_model(to_model(audio)), audio);

    const ControlStatus status{std::nullopt, true, false, std::nullopt, true};
    EXPECT_EQ(to_model(status), (model::ControlStatus{std::nullopt, true, false, std::nullopt, true}));
    EXPECT_EQ(from_model(to_model(status)), status);

    const SystemLoad load{0.5, 0.25, -1, 10, 20, std::nullopt, 30};
    EXPECT_EQ(to_model(load), (model::LoadInfo{0.5, 0.25, -1, 10, 20, std::nullopt, 30}));
    EXPECT_EQ(from_model(to_model(load)), load);

    const Share share{47800, Bytes{1, 2}, "Mac", std::nullopt, Bytes(65, 4)};
    EXPECT_EQ(to_model(share), (model::ShareInfo{47800, Bytes{1, 2}, "Mac", std::nullopt, Bytes(65, 4)}));
    EXPECT_EQ(from_model(to_model(share)), share);
}

}  // namespace
}  // namespace orbenvaile::wire
