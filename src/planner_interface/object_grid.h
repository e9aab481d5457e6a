#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "grid/grid_config.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;

// The occupancy grid that mirrors a world's objects, with the configuration
// it was built from and one voxel record per object: every record's points
// are in the grid exactly once.
class ObjectGrid {
 public:
  using Points = std::vector<Eigen::Vector3d>;
  // Recomputes an object's grid points for a pose at a grid resolution.
  using Voxelizer = std::function<Points(const Eigen::Isometry3d&, double)>;

  // How one scene object is in the grid: the points added for it and how to
  // make them again.
  struct ObjectVoxelization {
    Points points;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    Voxelizer voxelizer;
  };
  using ObjectVoxelizationMap =
      std::unordered_map<std::string, std::shared_ptr<ObjectVoxelization>>;

  // A grid made for a new configuration with every record's points for it,
  // not yet in use.
  struct Rebuilt {
    dova::GridConfig config;
    std::shared_ptr<dova::OccupancyGrid> grid;
    std::vector<std::pair<ObjectVoxelization*, Points>> points;
  };

  // The configuration is taken as valid (the facade checks it first).
  explicit ObjectGrid(const dova::GridConfig& config);

  const std::shared_ptr<dova::OccupancyGrid>& grid() const { return occupancy_grid_; }
  const dova::GridConfig& config() const { return grid_config_; }
  const ObjectVoxelizationMap& records() const { return *object_voxelizations_; }
  // The record under the name, or null.
  std::shared_ptr<ObjectVoxelization> find(const std::string& name) const;

  // Voxelises at the current grid resolution; the grid is not touched.
  std::shared_ptr<ObjectVoxelization> makeObjectVoxelization(const Eigen::Isometry3d& pose,
                                                             Voxelizer voxelizer) const;
  // Puts the record's points into the grid under the name, first taking out
  // the points of a record it replaces.
  void installObjectVoxelization(const std::string& name,
                                 std::shared_ptr<ObjectVoxelization> record);
  // Takes a record's points out of the grid and drops it; false without one.
  bool dropObjectVoxelization(const std::string& name);
  // Drops the records of the objects the world no longer has.
  void dropObjectsMissingFrom(const PlanningWorldTpl<double>& world);

  // The grid a planned mobile base needs, when the current one does not
  // cover it; throws when that grid would be unreasonably large.
  std::optional<dova::GridConfig> gridForMobileBase(
      const ArticulationTpl<double>& articulation) const;

  // Makes the new grid and points without changing anything, so that a
  // failure leaves the grid as it was; `adopt` then puts them in use.
  Rebuilt rebuild(const dova::GridConfig& config) const;
  void adopt(Rebuilt rebuilt);

  // Empties the grid and drops every record.
  void clear();
  // Lets go of the records and then of the grid.
  void release();

 private:
  std::shared_ptr<ObjectVoxelizationMap> object_voxelizations_;
  dova::GridConfig grid_config_;
  std::shared_ptr<dova::OccupancyGrid> occupancy_grid_;
};

}  // namespace qel
