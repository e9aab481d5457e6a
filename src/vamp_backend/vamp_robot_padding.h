#pragma once

#include <string_view>

namespace qel::vamp_backend {

/// Metres to add to every collision sphere of `link` of robot module
/// `robot` in the obstacle checks: how far the link's collision mesh, as the
/// articulation loads it, reaches outside the link's spheres. 0 for links
/// whose spheres cover their mesh.
float linkPadding(std::string_view robot, std::string_view link);

}  // namespace qel::vamp_backend
