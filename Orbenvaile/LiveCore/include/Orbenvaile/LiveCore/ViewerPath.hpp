// A viewed host's network path as its engine reports it: logged, and handed to the session's
// pipeline so its sound buffer fits the path (deeper through a TCP tunnel).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "OrbenvaileMedia/PathKind.hpp"

namespace OrbenvaileMedia {
class ViewerPipeline;
}

namespace Orbenvaile::live {

// The path named by the engine's text; a text it does not know is a direct path.
OrbenvaileMedia::PathKind pathKindFor(std::string_view text);

// Logs "viewer <id>: path <text>" and sets the pipeline's path (none: nothing to set).
void applyViewerPath(const std::string& id, const std::string& text, OrbenvaileMedia::ViewerPipeline* pipeline,
                     const std::function<void(const std::string&)>& log);

}  // namespace Orbenvaile::live
