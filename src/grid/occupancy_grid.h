#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "grid/distance_map_interface.h"

namespace dova {

// Voxel grid whose occupied cells are the obstacle cells of a distance map.
// With reference counts, each cell remembers how many registered obstacle
// points lie in it, so overlapping objects can be removed one at a time.
class OccupancyGrid {
 public:
  OccupancyGrid();
  OccupancyGrid(double size_x, double size_y, double size_z, double resolution, double origin_x,
                double origin_y, double origin_z, double max_distance, bool ref_counted);
  OccupancyGrid(const std::shared_ptr<DistanceMapInterface>& df, bool ref_counted);
  OccupancyGrid(const OccupancyGrid& other);
  OccupancyGrid& operator=(const OccupancyGrid& other);
  ~OccupancyGrid();

  // Counts restart from the map: 1 for each occupied cell, 0 elsewhere.
  void initRefCounts();
  void reset();

  std::size_t getOccupiedVoxelCount() const;
  void getOccupiedVoxels(std::vector<Eigen::Vector3d>& out) const;
  // Occupied cells of the half-open cube [c - r, c + r) around the point's
  // cell c, r = trunc(radius / resolution + 0.5); cells outside the grid count
  // as occupied. Throws std::invalid_argument for a non-finite radius or one
  // that spans more cells than the grid's largest axis.
  void getOccupiedVoxels(double x, double y, double z, double radius,
                         std::vector<Eigen::Vector3d>& out) const;
  // Samples of the box of full side lengths dims at the pose, spaced by the
  // resolution, that read occupied. Throws std::invalid_argument for fewer
  // than three dims, non-finite dims or a side longer than twice the grid's
  // largest axis.
  void getOccupiedVoxels(const Eigen::Isometry3d& pose, const std::vector<double>& dims,
                         std::vector<Eigen::Vector3d>& out) const;

  void addPointsToField(const std::vector<Eigen::Vector3d>& points);
  void removePointsFromField(const std::vector<Eigen::Vector3d>& points);
  // Moves obstacle points; with reference counts, old points release their
  // cells and new points take theirs exactly as removal and addition would,
  // while cells covered before and after are left untouched in the map.
  void updatePointsInField(const std::vector<Eigen::Vector3d>& old_points,
                           const std::vector<Eigen::Vector3d>& new_points);

  const std::shared_ptr<DistanceMapInterface>& getDistanceField() const { return df_; }
  const std::string& getReferenceFrame() const { return reference_frame_; }
  void setReferenceFrame(const std::string& frame) { reference_frame_ = frame; }
  bool isRefCounted() const { return ref_counted_; }
  // Registered points in a cell; 0 outside the grid or without counts.
  int getRefCount(int x, int y, int z) const;

 private:
  std::size_t cellIndex(int x, int y, int z) const {
    return static_cast<std::size_t>(x) * static_cast<std::size_t>(stride_x_) +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_y_) +
           static_cast<std::size_t>(z);
  }
  // Count slot of a point inside the grid, or null.
  int* countOf(const Eigen::Vector3d& p, std::size_t* index = nullptr);
  void initStrides();
  std::size_t cellCount() const;

  std::shared_ptr<DistanceMapInterface> df_;
  std::string reference_frame_;
  bool ref_counted_ = false;
  std::int32_t stride_x_ = 0;
  std::int32_t stride_y_ = 0;
  std::vector<int> counts_;
};

}  // namespace dova
