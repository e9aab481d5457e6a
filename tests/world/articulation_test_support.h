/*
 * Gives the articulation tests their model paths, a gravity vector, binary file reads and writes,
 * and a scratch directory that lives as long as its object.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <Eigen/Core>

#include "support/robots.h"

namespace qel::test {

inline const std::string kArmUrdf = dataFile("world/art_arm.urdf");
inline const std::string kArmSrdf = dataFile("world/art_arm.srdf");
inline const std::string kBranchUrdf = dataFile("world/art_branch.urdf");
inline const std::string kMimicUrdf = dataFile("world/art_mimic.urdf");
inline const std::string kTwoLinksUrdf = dataFile("world/art_two_links.urdf");
inline const std::string kPandaUrdf = pandaUrdf();
inline const std::string kPandaSrdf = pandaSrdf();

inline const Eigen::Vector3d kGravity(0, 0, -9.81);

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before the call returns.
inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Looks at the entry itself and not through a link, so a dangling symlink still counts as
// existing.
inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

/// A fresh directory under the temporary directory, removed at scope exit.
class ScratchDir {
 public:
  // The process id keeps concurrently running test processes apart, and clearing first drops what
  // an earlier process with the same id left behind.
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
