#pragma once

// Robot files for the tests: the small robots under tests/data and the Panda
// of the example-robot-data wheel.

#include <string>

#include "world/articulation.h"

namespace qel::test {

/// A file under tests/data, e.g. "world/art_arm.urdf".
std::string dataFile(const std::string& relative);

/// example-robot-data's robots folder in the wheels' cmeel prefix.
std::string robotsDir();
/// The share/ folder that "package://example-robot-data/..." mesh URIs
/// resolve against.
std::string robotsPackageDir();

std::string pandaUrdf();
std::string pandaSrdf();
/// Points ROS_PACKAGE_PATH at robotsPackageDir(), where pinocchio looks for
/// the Panda's meshes.
void usePandaPackagePath();
/// The Panda as an articulation, move group up to "panda_hand".
ArticulationPtr makePanda(const std::string& prefix = "panda");

}  // namespace qel::test
