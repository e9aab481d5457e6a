/*
 * Squares what the concrete map's virtual getters return, so results are in squared world units
 * and a distance of 0 stays 0.
 */
#include "grid/distance_map_interface.h"

namespace dova {

DistanceMapInterface::~DistanceMapInterface() = default;

double DistanceMapInterface::getSquaredDistanceFromPoint(double x, double y, double z) const {
  const double d = getDistanceFromPoint(x, y, z);
  return d * d;
}

double DistanceMapInterface::getSquaredCellDistance(int x, int y, int z) const {
  const double d = getCellDistance(x, y, z);
  return d * d;
}

}  // namespace dova
