/*
 * Builds the paths of the test robots' files from two directory macros and loads the Panda from
 * them. makePanda sets the package path before constructing the articulation, so that mesh URIs
 * can be resolved during loading.
 */
#include "support/robots.h"

#include <cstdlib>
#include <memory>

namespace qel::test {

std::string dataFile(const std::string& relative) {
  return std::string(QEL_TEST_DATA_DIR) + "/" + relative;
}

std::string robotsDir() { return QEL_ROBOTS_DIR; }

std::string robotsPackageDir() { return robotsDir() + "/../.."; }

std::string pandaUrdf() { return robotsDir() + "/panda_description/urdf/panda.urdf"; }

std::string pandaSrdf() { return robotsDir() + "/panda_description/srdf/panda.srdf"; }

// The final 1 replaces a value already set, for the whole process.
void usePandaPackagePath() { ::setenv("ROS_PACKAGE_PATH", robotsPackageDir().c_str(), 1); }

ArticulationPtr makePanda(const std::string& prefix) {
  usePandaPackagePath();
  auto panda = std::make_shared<Articulation>(pandaUrdf(), pandaSrdf(), prefix);
  panda->setMoveGroup("panda_hand");
  return panda;
}

}  // namespace qel::test
