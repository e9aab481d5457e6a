#pragma once

// Worlds, grids and robots shared by the heuristic suites.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "grid/geometry/shape_voxelizers.h"
#include "grid/occupancy_grid.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel_heuristics_test {

using qel::Articulation;
using qel::PlanningWorld;

inline std::string dataPath(const std::string& name) {
  return std::string(QEL_TEST_DATA_DIR) + "/heuristics/" + name;
}

// Planar arm "arm": ee at (0.4 cos q1 + 0.2 cos(q1 + q2), 0.4 sin q1 + 0.2 sin(q1 + q2), 0.5).
inline std::shared_ptr<Articulation> makeArm() {
  auto arm =
      std::make_shared<Articulation>(dataPath("heur_arm.urdf"), dataPath("heur_arm.srdf"), "arm");
  arm->setMoveGroup("ee");
  return arm;
}

// Mobile base "rover": ee at (x + 0.3 cos t, y + 0.3 sin t, 0.5).
inline std::shared_ptr<Articulation> makeRover(const std::string& end_effector = "ee",
                                               const std::string& prefix = "rover") {
  auto rover = std::make_shared<Articulation>(dataPath("heur_mobile.urdf"),
                                              dataPath("heur_mobile.srdf"), prefix);
  rover->setMoveGroup(end_effector);
  return rover;
}

// 40 x 40 x 20 cells over x, y in [-1, 1], z in [0, 1]: cell (i, j, k) has
// its centre at (-1 + 0.05 i, -1 + 0.05 j, 0.05 k).
inline std::shared_ptr<dova::OccupancyGrid> makeGrid(double resolution = 0.05) {
  return std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.0, resolution, -1.0, -1.0, 0.0, 0.2,
                                               true);
}

inline Eigen::Vector3d cellCentre(int i, int j, int k, double resolution = 0.05) {
  return Eigen::Vector3d(-1.0 + resolution * i, -1.0 + resolution * j, resolution * k);
}

// A box in the world and its voxels in the grid, as the planner interface keeps them.
inline void addBox(PlanningWorld& world, dova::OccupancyGrid& grid, const std::string& name,
                   const Eigen::Vector3d& size, const Eigen::Vector3d& centre) {
  world.addBox(name, size, qel::Pose<double>(centre, Eigen::Quaterniond::Identity()));
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = centre;
  std::vector<Eigen::Vector3d> voxels;
  dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), pose,
                              grid.getDistanceField()->resolution, voxels, true);
  grid.addPointsToField(voxels);
}

struct ArmScene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<dova::OccupancyGrid> grid;
  explicit ArmScene(double resolution = 0.05) : grid(makeGrid(resolution)) {
    world->addArticulation(makeArm(), true);
  }
};

inline const double kPi = std::acos(-1.0);

}  // namespace qel_heuristics_test
