#pragma once

#include <vector>

#include "vamp_backend/vamp_sphere_containment.h"

namespace qel::vamp_backend {

/// Per ball: whether it is proven to lie inside the solid of one of the
/// shapes. Boxes, spheres and cylinders are exact. A triangle mesh (BVH or
/// triangle convex) bounds a solid only when it is closed, every edge shared
/// by exactly two triangles turned opposite ways (corners joined where they
/// lie within a nanometre, as mesh files write one corner with coordinates
/// that differ in their last bits); a ball lies inside it when the winding
/// number at its centre is not 0 and every triangle lies farther from the
/// centre than its radius and that nanometre.
/// Any other shape proves nothing.
std::vector<bool> provenInside(const std::vector<PlacedShape>& shapes,
                               const std::vector<CoverBall>& balls);

}  // namespace qel::vamp_backend
