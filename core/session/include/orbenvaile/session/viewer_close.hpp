// What a host's failure text means to the viewer. The host sends only its sentence; the viewer
// reads its kind here, once, where the text comes in, and everything after decides on the kind.
#pragma once

#include <string_view>

#include "orbenvaile/model/records.hpp"

namespace orbenvaile::session {

model::CloseKind host_failure_kind(std::string_view text);

}  // namespace orbenvaile::session
