#include "collision/cell_bounded_octree.h"

#include <limits>

namespace qel::collision_detection::coal {

CellBoundedOcTree::CellBoundedOcTree(const std::shared_ptr<const octomap::OcTree>& tree)
    : ::coal::OcTree(tree) {
  computeLocalAABB();
}

void CellBoundedOcTree::computeLocalAABB() {
  const octomap::OcTree& tree = *getTree();
  ::coal::Vec3s lo = ::coal::Vec3s::Constant(std::numeric_limits<::coal::CoalScalar>::infinity());
  ::coal::Vec3s hi = -lo;
  bool any = false;
  for (auto it = tree.begin_leafs(), end = tree.end_leafs(); it != end; ++it) {
    if (!isNodeOccupied(&*it)) continue;
    // From the key in double: the iterator's own centre is single precision.
    const auto key = it.getKey();
    const unsigned depth = it.getDepth();
    const ::coal::Vec3s centre(tree.keyToCoord(key[0], depth), tree.keyToCoord(key[1], depth),
                               tree.keyToCoord(key[2], depth));
    const ::coal::Vec3s half = ::coal::Vec3s::Constant(tree.getNodeSize(depth) / 2.0);
    lo = lo.cwiseMin(centre - half);
    hi = hi.cwiseMax(centre + half);
    any = true;
  }
  if (!any) {
    // Nothing occupied, nothing to meet: coal's own box does no harm.
    ::coal::OcTree::computeLocalAABB();
    return;
  }
  aabb_local = ::coal::AABB(lo, hi);
  aabb_center = aabb_local.center();
  aabb_radius = (hi - aabb_center).norm();
}

}  // namespace qel::collision_detection::coal
