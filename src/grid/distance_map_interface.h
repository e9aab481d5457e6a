#pragma once

#include <vector>

#include <Eigen/Core>

namespace dova {

// Abstract distance field over a regular 3-D grid. The occupancy grid is its
// only writer; heuristics and bindings read the public geometry directly.
class DistanceMapInterface {
 public:
  DistanceMapInterface() = default;
  DistanceMapInterface(const DistanceMapInterface&) = default;
  DistanceMapInterface& operator=(const DistanceMapInterface&) = default;
  virtual ~DistanceMapInterface();

  // New heap copy owned by the caller.
  virtual DistanceMapInterface* clone() const = 0;

  virtual void addPointsToField(const std::vector<Eigen::Vector3d>& points) = 0;
  virtual void removePointsFromField(const std::vector<Eigen::Vector3d>& points) = 0;
  virtual void updatePointsInField(const std::vector<Eigen::Vector3d>& old_points,
                                   const std::vector<Eigen::Vector3d>& new_points) = 0;
  virtual void reset() = 0;

  virtual int numCellsX() const = 0;
  virtual int numCellsY() const = 0;
  virtual int numCellsZ() const = 0;
  virtual double getMaxDistance() const = 0;

  // Metres to the nearest obstacle; 0 outside the grid.
  virtual double getDistanceFromPoint(double x, double y, double z) const = 0;
  virtual double getCellDistance(int x, int y, int z) const = 0;
  virtual double getSquaredDistanceFromPoint(double x, double y, double z) const;
  virtual double getSquaredCellDistance(int x, int y, int z) const;

  virtual void gridToWorld(int x, int y, int z, double& wx, double& wy, double& wz) const = 0;
  virtual void worldToGrid(double wx, double wy, double wz, int& x, int& y, int& z) const = 0;
  virtual bool isCellInBounds(int x, int y, int z) const = 0;

  double origin_x = 0.0;
  double origin_y = 0.0;
  double origin_z = 0.0;
  double size_x = 0.0;
  double size_y = 0.0;
  double size_z = 0.0;
  double resolution = 0.0;
};

}  // namespace dova
