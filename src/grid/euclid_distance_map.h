#pragma once

#include "grid/distance_map.h"

namespace dova {

// Distance map with the squared Euclidean metric in cell units.
class EuclidDistanceMap : public DistanceMap<EuclidDistanceMap> {
 public:
  // Throws std::invalid_argument for a resolution that is not positive and
  // finite, negative or non-finite sizes or max_distance, a reach beyond
  // kMaxReachCells or more than 2^31 - 1 padded cells.
  EuclidDistanceMap(double origin_x, double origin_y, double origin_z, double size_x, double size_y,
                    double size_z, double resolution, double max_distance);
  EuclidDistanceMap(const EuclidDistanceMap& other);
  ~EuclidDistanceMap() override;

  EuclidDistanceMap* clone() const override;

  // Squared distance between cell n and c's nearest obstacle.
  static int distance(const Cell& n, const Cell& c) {
    const int dx = n.x - c.obs->x;
    const int dy = n.y - c.obs->y;
    const int dz = n.z - c.obs->z;
    return dx * dx + dy * dy + dz * dz;
  }
};

extern template class DistanceMap<EuclidDistanceMap>;

}  // namespace dova
