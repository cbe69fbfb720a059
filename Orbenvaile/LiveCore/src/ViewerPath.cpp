#include "Orbenvaile/LiveCore/ViewerPath.hpp"

#include "OrbenvaileMedia/ViewerPipeline.hpp"

namespace Orbenvaile::live {

OrbenvaileMedia::PathKind pathKindFor(std::string_view text) {
    return OrbenvaileMedia::pathKindFromRaw(text).value_or(OrbenvaileMedia::PathKind::direct);
}

void applyViewerPath(const std::string& id, const std::string& text, OrbenvaileMedia::ViewerPipeline* pipeline,
                     const std::function<void(const std::string&)>& log) {
    if (log) log("viewer " + id + ": path " + text);
    if (pipeline) pipeline->setPath(pathKindFor(text));
}

}  // namespace Orbenvaile::live
