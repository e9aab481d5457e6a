#pragma once

// Real robots for the backend suites, each from the files its robot module
// was made from: the example-robot-data Panda, the shared Panda (fixed
// fingers; module "panda_mbm", loaded as "panda"), UR5 (with its sensor and
// gripper) and Fetch, the Ridgeback with a UR10e of tests/data.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/robots.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel::vamp_backend::test {

struct RobotFiles {
  std::string vamp_name, urdf, srdf, package_path, end_effector;
};

inline std::string sharedRobotsDir() { return QEL_SHARED_ROBOTS_DIR; }

inline RobotFiles robotFiles(const std::string& which) {
  const std::string shared = sharedRobotsDir();
  if (which == "panda")
    return {"panda", qel::test::pandaUrdf(), qel::test::pandaSrdf(), qel::test::robotsPackageDir(),
            "panda_hand"};
  if (which == "panda_mbm")
    return {"panda", shared + "/panda/panda.urdf", shared + "/panda/panda.srdf", shared + "/panda",
            "panda_hand"};
  if (which == "ur5")
    return {"ur5", shared + "/ur5/ur5.urdf", shared + "/ur5/ur5.srdf", shared + "/ur5", "ee_link"};
  if (which == "ridgeback_ur10e")
    return {"ridgeback_ur10e", qel::test::dataFile("ridgeback_ur10e_spherized.urdf"), "", "",
            "ur_tool0"};
  return {"fetch", shared + "/fetch/fetch.urdf", shared + "/fetch/fetch.srdf", shared + "/fetch",
          "gripper_link"};
}

/// Why the robot's files cannot be read here (the shared robots folder is
/// not beside the checkout), or empty.
inline std::string missingFiles(const std::string& which) {
  const RobotFiles f = robotFiles(which);
  if (std::ifstream(f.urdf).good()) return "";
  return "the files of '" + which + "' are not here (" + f.urdf + ")";
}

inline std::shared_ptr<Articulation> makeRobot(const std::string& which, const std::string& name) {
  const RobotFiles f = robotFiles(which);
  if (!f.package_path.empty()) setenv("ROS_PACKAGE_PATH", f.package_path.c_str(), 1);
  auto art = std::make_shared<Articulation>(f.urdf, f.srdf, name);
  art->setMoveGroup(f.end_effector);
  return art;
}

}  // namespace qel::vamp_backend::test

#define QEL_SKIP_WITHOUT_FILES(which)                                        \
  do {                                                                       \
    const std::string why_ = ::qel::vamp_backend::test::missingFiles(which); \
    if (!why_.empty()) GTEST_SKIP() << why_;                                 \
  } while (0)
