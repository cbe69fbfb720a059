#include "orbenvaile/wire/model_conversions.hpp"

#include <type_traits>
#include <utility>

namespace orbenvaile::wire {

model::PointerPhase to_model(PointerPhase phase) {
    switch (phase) {
        case PointerPhase::Move: return model::PointerPhase::Move;
        case PointerPhase::Down: return model::PointerPhase::Down;
        case PointerPhase::Up: return model::PointerPhase::Up;
    }
    return model::PointerPhase::Move;
}

PointerPhase from_model(model::PointerPhase phase) {
    switch (phase) {
        case model::PointerPhase::Move: return PointerPhase::Move;
        case model::PointerPhase::Down: return PointerPhase::Down;
        case model::PointerPhase::Up: return PointerPhase::Up;
    }
    return PointerPhase::Move;
}

model::MouseButton to_model(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return model::MouseButton::Left;
        case MouseButton::Right: return model::MouseButton::Right;
        case MouseButton::Middle: return model::MouseButton::Middle;
    }
    return model::MouseButton::Left;
}

MouseButton from_model(model::MouseButton button) {
    switch (button) {
        case model::MouseButton::Left: return MouseButton::Left;
        case model::MouseButton::Right: return MouseButton::Right;
        case model::MouseButton::Middle: return MouseButton::Middle;
    }
    return MouseButton::Left;
}

model::InputEvent to_model(const InputEvent& event) {
    return std::visit(
        [](const auto& owned) -> model::InputEvent {
            const auto& v = owned._0;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Pointer>) {
                std::optional<model::MouseButton> button;
                if (v.button) button = to_model(*v.button);
                return {model::InputEvent::Pointer{to_model(v.phase), button, v.x, v.y, v.clicks, v.modifiers}};
            } else if constexpr (std::is_same_v<T, Scroll>) {
                return {model::InputEvent::Scroll{v.x, v.y, v.delta_x, v.delta_y, v.modifiers}};
            } else if constexpr (std::is_same_v<T, Key>) {
                return {model::InputEvent::Key{v.code, v.down, v.is_modifier, v.modifiers}};
            } else {
                return {model::InputEvent::Text{v}};
            }
        },
        event.value);
}

InputEvent from_model(const model::InputEvent& event) {
    return std::visit(
        [](const auto& v) -> InputEvent {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, model::InputEvent::Pointer>) {
                std::optional<MouseButton> button;
                if (v.button) button = from_model(*v.button);
                return Pointer{from_model(v.phase), button, v.x, v.y, v.clicks, v.modifiers};
            } else if constexpr (std::is_same_v<T, model::InputEvent::Scroll>) {
                return Scroll{v.x, v.y, v.delta_x, v.delta_y, v.modifiers};
            } else if constexpr (std::is_same_v<T, model::InputEvent::Key>) {
                return Key{v.code, v.down, v.is_modifier, v.modifiers};
            } else {
                return InputEvent::text(v.text);
            }
        },
        event.value);
}

model::DrawPoint to_model(const DrawPoint& point) { return {point.x, point.y}; }
DrawPoint from_model(const model::DrawPoint& point) { return {point.x, point.y}; }

model::DrawPiece to_model(const Draw& draw) {
    model::DrawPiece piece{draw.stroke, {}, draw.end.value_or(false)};
    piece.points.reserve(draw.points.size());
    for (const DrawPoint& p : draw.points) piece.points.push_back(to_model(p));
    return piece;
}

Draw from_model(const model::DrawPiece& piece) {
    Draw draw{piece.stroke, {}, piece.end ? std::optional<bool>(true) : std::nullopt};
    draw.points.reserve(piece.points.size());
    for (const model::DrawPoint& p : piece.points) draw.points.push_back(from_model(p));
    return draw;
}

model::DisplayInfo to_model(const DisplayInfo& d) { return {d.id, d.width, d.height, d.is_main}; }
DisplayInfo from_model(const model::DisplayInfo& d) { return {d.id, d.width, d.height, d.is_main}; }

model::StreamInfo to_model(const StreamInfo& s) {
    return {s.display, s.width, s.height, s.source_width, s.source_height, s.codec};
}
StreamInfo from_model(const model::StreamInfo& s) {
    return {s.display, s.width, s.height, s.source_width, s.source_height, s.codec};
}

model::AudioState to_model(const AudioState& a) { return {a.system, a.microphone, a.accepts_microphone}; }
AudioState from_model(const model::AudioState& a) { return {a.system, a.microphone, a.accepts_microphone}; }

model::ControlStatus to_model(const ControlStatus& c) {
    return {c.another_viewer_in_control, c.pointer_moved_at_host, c.view_only_by_host, c.sharing, c.asks_for_screen};
}
ControlStatus from_model(const model::ControlStatus& c) {
    return {c.another_viewer_in_control, c.pointer_moved_at_host, c.view_only_by_host, c.sharing, c.asks_for_screen};
}

model::LoadInfo to_model(const SystemLoad& l) {
    return {l.cpu, l.memory, l.disk_free, l.disk_read, l.disk_write, l.net_in, l.net_out};
}
SystemLoad from_model(const model::LoadInfo& l) {
    return {l.cpu, l.memory, l.disk_free, l.disk_read, l.disk_write, l.net_in, l.net_out};
}

model::ShareInfo to_model(const Share& s) { return {s.port, s.invitation, s.name, s.asks, s.host_key}; }
Share from_model(const model::ShareInfo& s) { return {s.port, s.invitation, s.name, s.asks, s.host_key}; }

}  // namespace orbenvaile::wire
