#pragma once

// Tiny mesh files written by the tests into a fresh temporary directory.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace qel_test {

// Axis-aligned cube of half side `h` centred at (cx, 0, 0) as an OBJ object
// (or, with `keyword` "usemtl", a material group of the current object);
// quads, so the loader's triangulation is exercised. `first` is the 1-based
// index of its first vertex in the file.
inline std::string objCube(const std::string& name, double h, double cx = 0, int first = 1,
                           const std::string& keyword = "o") {
  std::ostringstream out;
  out << keyword << " " << name << "\n";
  for (int i = 0; i < 8; ++i) {
    out << "v " << cx + ((i & 1) ? h : -h) << " " << ((i & 2) ? h : -h) << " " << ((i & 4) ? h : -h)
        << "\n";
  }
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    out << "f " << q[0] + first << " " << q[1] + first << " " << q[2] + first << " " << q[3] + first
        << "\n";
  }
  return out.str();
}

class MeshDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("qel_mesh_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
            std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& file, const std::string& text) const {
    const std::string path = (dir_ / file).string();
    std::ofstream(path) << text;
    return path;
  }

  std::string cube(double h) const { return write("cube.obj", objCube("cube", h)); }

  std::filesystem::path dir_;
};

}  // namespace qel_test
