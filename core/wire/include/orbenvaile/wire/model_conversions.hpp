// Explicit conversions between the control messages' payload records and the core interface's
// records that carry the same facts. The two stay separate types: the wire's optional fields and
// names are the protocol's, the interface's follow its own declaration.
#pragma once

#include "orbenvaile/model/records.hpp"
#include "orbenvaile/wire/control_payloads.hpp"

namespace orbenvaile::wire {

model::PointerPhase to_model(PointerPhase phase);
PointerPhase from_model(model::PointerPhase phase);
model::MouseButton to_model(MouseButton button);
MouseButton from_model(model::MouseButton button);

model::InputEvent to_model(const InputEvent& event);
InputEvent from_model(const model::InputEvent& event);

model::DrawPoint to_model(const DrawPoint& point);
DrawPoint from_model(const model::DrawPoint& point);
// A piece whose "end" is absent goes on: it reads as false. Written back, only a last piece
// carries "end" (as true).
model::DrawPiece to_model(const Draw& draw);
Draw from_model(const model::DrawPiece& piece);

model::DisplayInfo to_model(const DisplayInfo& display);
DisplayInfo from_model(const model::DisplayInfo& display);
model::StreamInfo to_model(const StreamInfo& stream);
StreamInfo from_model(const model::StreamInfo& stream);
model::AudioState to_model(const AudioState& state);
AudioState from_model(const model::AudioState& state);
model::ControlStatus to_model(const ControlStatus& status);
ControlStatus from_model(const model::ControlStatus& status);
model::LoadInfo to_model(const SystemLoad& load);
SystemLoad from_model(const model::LoadInfo& load);
model::ShareInfo to_model(const Share& share);
Share from_model(const model::ShareInfo& share);

}  // namespace orbenvaile::wire
