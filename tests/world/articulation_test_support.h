#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <Eigen/Core>

namespace qel::test {

inline const std::string kArmUrdf = QEL_TEST_DATA_DIR "/world/art_arm.urdf";
inline const std::string kArmSrdf = QEL_TEST_DATA_DIR "/world/art_arm.srdf";
inline const std::string kBranchUrdf = QEL_TEST_DATA_DIR "/world/art_branch.urdf";
inline const std::string kMimicUrdf = QEL_TEST_DATA_DIR "/world/art_mimic.urdf";
inline const std::string kTwoLinksUrdf = QEL_TEST_DATA_DIR "/world/art_two_links.urdf";
inline const std::string kPandaUrdf = QEL_ROBOTS_DIR "/panda_description/urdf/panda.urdf";
inline const std::string kPandaSrdf = QEL_ROBOTS_DIR "/panda_description/srdf/panda.srdf";

inline const Eigen::Vector3d kGravity(0, 0, -9.81);

/// The Panda's meshes are "package://example-robot-data/..." URIs, which
/// pinocchio resolves through ROS_PACKAGE_PATH against the share/ folder.
inline void usePandaPackagePath() {
  ::setenv("ROS_PACKAGE_PATH", QEL_ROBOTS_DIR "/../..", 1);
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

/// A fresh directory under the temporary directory, removed at scope exit.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    path_ = (std::filesystem::temp_directory_path() /
             ("art_test_" + tag + "_" + std::to_string(::getpid())))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qel::test
