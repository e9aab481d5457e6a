#pragma once

#include <memory>

#include <coal/octree.h>

namespace qel::collision_detection::coal {

/// coal's octree bounded by whole cells. coal bounds an octree by its leaves'
/// centres padded by half the resolution, but octomap merges eight occupied
/// cells into one larger leaf, so a dense block's box shrinks to little more
/// than its centre and the broad phase never offers a body that touches the
/// block's outer layers. Here every occupied leaf counts with its whole
/// cell. It is a subclass, not a fix-up of the box, because every
/// coal::CollisionObject made over the geometry recomputes the local box.
class CellBoundedOcTree : public ::coal::OcTree {
 public:
  explicit CellBoundedOcTree(const std::shared_ptr<const octomap::OcTree>& tree);

  void computeLocalAABB() override;
  CellBoundedOcTree* clone() const override { return new CellBoundedOcTree(*this); }
};

}  // namespace qel::collision_detection::coal
