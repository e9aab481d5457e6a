#pragma once

// Robots and helpers shared by the planning-world suites.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/robots.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel_world_test {

using qel::Articulation;
using qel::ArticulationPtr;
using qel::PlanningWorld;
using Pose = qel::Pose<double>;

inline std::string dataPath(const std::string& name) {
  return qel::test::dataFile("world/" + name);
}

inline Pose at(double x, double y, double z) {
  return Pose(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

// Gantry arm of boxes (links base, carriage, column, hand, left_finger,
// right_finger); move group slide_x, lift, wrist; at zero the hand is at
// z = 0.6 with the fingers' inner faces at y = +-0.025, z 0.615 to 0.675.
inline ArticulationPtr makeArm(const std::string& prefix) {
  auto arm = std::make_shared<Articulation>(dataPath("world_gripper_arm.urdf"),
                                            dataPath("world_gripper_arm.srdf"), prefix);
  arm->setMoveGroup("hand");
  return arm;
}

// Links chassis (0.2 m cube on the ground) and turret (0.1 m cube on top).
inline ArticulationPtr makeRover(const std::string& prefix) {
  auto rover = std::make_shared<Articulation>(dataPath("world_rover.urdf"),
                                              dataPath("world_rover.srdf"), prefix);
  rover->setMoveGroup("turret");
  return rover;
}

using qel::test::makePanda;

// A box that the two open fingers of an arm at zero both reach into, and
// that touches nothing else.
inline void addBoxBetweenFingers(PlanningWorld& world, const std::string& name, double x = 0) {
  world.addBox(name, Eigen::Vector3d(0.02, 0.062, 0.02), at(x, 0, 0.64));
}

}  // namespace qel_world_test
