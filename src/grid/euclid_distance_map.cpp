/*
 * Builds the distance map base for the squared Euclidean metric and refuses settings whose tables
 * would need more than 4 GiB. The constructor sends max_distance through checkedMaxDistance while
 * the base's arguments are evaluated, so an oversized request throws before the base allocates
 * anything. A value that passes reaches the base unchanged.
 */
#include "grid/euclid_distance_map.h"

#include "grid/distance_map_impl.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace dova {

// Matches the extern template declaration in the header: units that include only that header link
// against the members instantiated here.
template class DistanceMap<EuclidDistanceMap>;

namespace {

constexpr double kMaxBytes = 4.0 * 1024.0 * 1024.0 * 1024.0;

// The bucket queue and distance table hold one entry per squared distance up
// to the reach, so memory grows with max_distance^2 / resolution^2 whatever
// the grid's size: refuse settings past kMaxBytes before allocating. Values
// the base constructor refuses anyway pass through to its messages.
double checkedMaxDistance(double size_x, double size_y, double size_z, double resolution,
                          double max_distance) {
  using Base = DistanceMap<EuclidDistanceMap>;
  const double sizes[3] = {size_x, size_y, size_z};
  // Written as a negated conjunction so that NaN also takes this exit.
  if (!(std::isfinite(resolution) && resolution > 0.0 && std::isfinite(max_distance) &&
        max_distance >= 0.0)) {
    return max_distance;
  }
  // Partial cells count in full: 1.0 at resolution 0.3 gives 3.33, so a reach of 4 and 4 * 4 + 1 =
  // 17 squared distances, 0 to 16.
  const double reach = std::ceil(max_distance / resolution);
  if (!(reach <= Base::kMaxReachCells)) return max_distance;
  double cells = 1.0;
  for (const double size : sizes) {
    if (!(std::isfinite(size) && size >= 0.0)) return max_distance;
    // Rounds to the nearest cell count and adds two padding cells per axis: size 1.0 at resolution
    // 0.1 gives 10 + 2 = 12. The product stays in double, so it cannot wrap before the int32 test
    // below.
    cells *= std::trunc(size / resolution + 0.5) + 2.0;
  }
  if (!(cells <= std::numeric_limits<std::int32_t>::max())) return max_distance;
  const double bucket_bytes =
      (reach * reach + 1.0) *
      static_cast<double>(sizeof(std::vector<Base::Cell*>) + sizeof(double));
  const double cell_bytes = cells * static_cast<double>(sizeof(Base::Cell));
  if (bucket_bytes + cell_bytes > kMaxBytes) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    std::ostringstream text;
    text << std::setprecision(3) << "EuclidDistanceMap: max_distance " << max_distance
         << " at resolution " << resolution << " on a grid of " << cells << " cells would take "
         << (bucket_bytes + cell_bytes) / kGiB << " GiB (" << bucket_bytes / kGiB
         << " GiB of distance buckets, " << cell_bytes / kGiB
         << " GiB of cells); at most 4 GiB is supported, use a smaller max_distance, a coarser "
            "resolution or a smaller grid";
    throw std::invalid_argument(text.str());
  }
  return max_distance;
}

}  // namespace

EuclidDistanceMap::EuclidDistanceMap(double origin_x, double origin_y, double origin_z,
                                     double size_x, double size_y, double size_z, double resolution,
                                     double max_distance)
    : DistanceMap<EuclidDistanceMap>(
          origin_x, origin_y, origin_z, size_x, size_y, size_z, resolution,
          checkedMaxDistance(size_x, size_y, size_z, resolution, max_distance)) {}

EuclidDistanceMap::EuclidDistanceMap(const EuclidDistanceMap& other) = default;

EuclidDistanceMap::~EuclidDistanceMap() = default;

// The caller owns the returned object and must delete it.
EuclidDistanceMap* EuclidDistanceMap::clone() const { return new EuclidDistanceMap(*this); }

}  // namespace dova
