// One planning problem as the benchmark writes it:
//   box <name> <sx> <sy> <sz> <px> <py> <pz> <qw> <qx> <qy> <qz>
//   cylinder <name> <radius> <length> <px> <py> <pz> <qw> <qx> <qy> <qz>   (along its z axis)
//   sphere <name> <radius> <px> <py> <pz> <qw> <qx> <qy> <qz>
//   start <q1> ... <qn>
//   goal <q1> ... <qn>
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ompl_peer {

// A box (size: full edge lengths), a cylinder (size: radius, length, 0) or
// a sphere (size: radius, 0, 0), placed in the robot's root frame.
struct ProblemShape {
  enum class Kind { kBox, kCylinder, kSphere };
  Kind kind = Kind::kBox;
  std::string name;
  std::array<double, 3> size{}, position{};
  std::array<double, 4> wxyz{};
};

struct ProblemFile {
  std::vector<ProblemShape> shapes;
  std::vector<double> start, goal;
};

// Throws std::runtime_error naming the file and line of the first bad entry.
ProblemFile readProblemFile(const std::string& path);

}  // namespace ompl_peer
