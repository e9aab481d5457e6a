#pragma once

// Real robots for the backend suites: the example-robot-data Panda and UR5,
// the shared Fetch.

#include <cstdlib>
#include <memory>
#include <string>

#include "support/robots.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel::vamp_backend::test {

struct RobotFiles {
  std::string vamp_name, urdf, srdf, package_path, end_effector;
};

inline RobotFiles robotFiles(const std::string& which) {
  const std::string erd = qel::test::robotsDir();
  if (which == "panda")
    return {"panda", qel::test::pandaUrdf(), qel::test::pandaSrdf(), qel::test::robotsPackageDir(),
            "panda_hand"};
  if (which == "ur5")
    return {"ur5", erd + "/ur_description/urdf/ur5_robot.urdf", erd + "/ur_description/srdf/ur5.srdf",
            qel::test::robotsPackageDir(), "ee_link"};
  const std::string shared = QEL_SHARED_ROBOTS_DIR;
  return {"fetch", shared + "/fetch/fetch.urdf", shared + "/fetch/fetch.srdf", shared + "/fetch", "gripper_link"};
}

inline std::shared_ptr<Articulation> makeRobot(const std::string& which, const std::string& name) {
  const RobotFiles f = robotFiles(which);
  setenv("ROS_PACKAGE_PATH", f.package_path.c_str(), 1);
  auto art = std::make_shared<Articulation>(f.urdf, f.srdf, name);
  art->setMoveGroup(f.end_effector);
  return art;
}

}  // namespace qel::vamp_backend::test
