#pragma once

// Robots, scenes and spaces shared by the manipulation action-space suites.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "grid/geometry/shape_voxelizers.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "support/robots.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel_aspace_test {

using qel::Articulation;
using qel::ManipulationActionSpace;
using qel::ManipulationType;
using qel::PlanningWorld;
using State = std::vector<double>;

inline const double kPi = std::acos(-1.0);

inline std::string dataPath(const std::string& name) {
  return qel::test::dataFile("action_space/" + name);
}

// Planar arm "arm" at height 0.5 (see aspace_arm.urdf): shoulder [-pi, pi],
// elbow [-1, 1], prismatic slide [0, 0.1]; tip at
// (0.4 cos q1 + (0.3 + s) cos(q1 + q2), 0.4 sin q1 + (0.3 + s) sin(q1 + q2), 0.5).
inline std::shared_ptr<Articulation> makeArm(const std::string& prefix = "arm") {
  auto arm = std::make_shared<Articulation>(dataPath("aspace_arm.urdf"),
                                            dataPath("aspace_arm.srdf"), prefix);
  arm->setMoveGroup("ee");
  return arm;
}

using qel::test::makePanda;

inline qel::Pose<double> at(double x, double y, double z) {
  return qel::Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

// A box in the world and, when a grid is given, its voxels in the grid.
inline void addBox(PlanningWorld& world, dova::OccupancyGrid* grid, const std::string& name,
                   const Eigen::Vector3d& size, const Eigen::Vector3d& centre) {
  world.addBox(name, size, at(centre.x(), centre.y(), centre.z()));
  if (!grid) return;
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = centre;
  std::vector<Eigen::Vector3d> voxels;
  dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), pose,
                              grid->getDistanceField()->resolution, voxels, true);
  grid->addPointsToField(voxels);
}

// The test arm planned in an empty world, its primitive file and a 0.1 /
// 0.1 / 0.05 lattice.
struct ArmScene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  ManipulationType type{dataPath("aspace_arm_mprim.yaml")};

  ArmScene() {
    world->addArticulation(makeArm(), true);
    type.setStateDiscretization({0.1, 0.1, 0.05});
  }
  std::shared_ptr<ManipulationActionSpace> space(qel::BFSHeuristic* heuristic = nullptr) {
    return std::make_shared<ManipulationActionSpace>(world, "arm", type, heuristic);
  }
};

}  // namespace qel_aspace_test
