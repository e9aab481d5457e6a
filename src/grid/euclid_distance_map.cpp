#include "grid/euclid_distance_map.h"

#include "grid/distance_map_impl.h"

namespace dova {

template class DistanceMap<EuclidDistanceMap>;

EuclidDistanceMap::EuclidDistanceMap(double origin_x, double origin_y, double origin_z,
                                     double size_x, double size_y, double size_z,
                                     double resolution, double max_distance)
    : DistanceMap<EuclidDistanceMap>(origin_x, origin_y, origin_z, size_x, size_y, size_z,
                                     resolution, max_distance) {}

EuclidDistanceMap::EuclidDistanceMap(const EuclidDistanceMap& other) = default;

EuclidDistanceMap::~EuclidDistanceMap() = default;

EuclidDistanceMap* EuclidDistanceMap::clone() const { return new EuclidDistanceMap(*this); }

}  // namespace dova
