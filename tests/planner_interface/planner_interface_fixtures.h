/*
 * Builds what the planner-interface tests start from: a small grid, a three-joint arm on it,
 * contexts for its planners and poses without rotation. A test that plans gets an interface first
 * and then hands it to makeQuietly with a context; kinematic queries work on the interface alone,
 * with no planner made.
 */
#pragma once

// Scenes and independent checks shared by the planner-interface suites.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "grid/grid_config.h"
#include "grid/occupancy_grid.h"
#include "kinematics/pose.h"
#include "planner_interface/planner_interface.h"
#include "planners/planner_context.h"
#include "support/robots.h"

namespace qel_pi_test {

inline std::string dataPath(const std::string& name) {
  return qel::test::dataFile("planner_interface/" + name);
}
inline std::string configPath(const std::string& name) {
  return std::string(QEL_CONFIG_DIR) + "/" + name;
}
inline const std::string kPandaUrdf = qel::test::pandaUrdf();
inline const std::string kPandaSrdf = qel::test::pandaSrdf();

inline qel::Pose<double> at(double x, double y, double z) {
  return qel::Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

// 40 x 40 x 30 cells of 0.05: small enough that BFS heuristics build fast.
inline dova::GridConfig smallGrid() {
  dova::GridConfig c;
  c.size_x = 2.0;
  c.size_y = 2.0;
  c.size_z = 1.5;
  c.resolution = 0.05;
  c.origin_x = -1.0;
  c.origin_y = -1.0;
  c.origin_z = -0.1;
  return c;
}

// The three-joint arm "arm" (planned) on a small grid.
inline std::shared_ptr<qel::PlannerInterface> makeArmInterface() {
  auto pi = std::make_shared<qel::PlannerInterface>(smallGrid());
  pi->addArticulation("arm", "ee", dataPath("pi_arm.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                      true, {});
  return pi;
}

inline qel::PlannerContext armContext(const std::string& planner_id) {
  return {{"planner_id", planner_id},
          {"mprim_path", configPath("manip_3dof_mprim.yaml")},
          {"time_limit", "5"}};
}

// Runs makePlanner with its notices swallowed.
inline void makeQuietly(qel::PlannerInterface& pi, std::vector<std::string> names,
                        qel::PlannerContext context) {
  // GoogleTest allows one stdout capture at a time. It therefore has to be closed on the throwing
  // path too, before the exception goes on to a caller that may expect it; left open, the next
  // capture would abort the test program.
  testing::internal::CaptureStdout();
  try {
    pi.makePlanner(names, context);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  testing::internal::GetCapturedStdout();
}

using qel::test::usePandaPackagePath;

// The grid writes into a vector passed to it; starting from an empty one leaves just this grid's
// voxels in the result.
inline std::vector<Eigen::Vector3d> occupied(const dova::OccupancyGrid& grid) {
  std::vector<Eigen::Vector3d> out;
  grid.getOccupiedVoxels(out);
  return out;
}

}  // namespace qel_pi_test
