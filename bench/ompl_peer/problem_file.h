// One planning problem as the scene dumper writes it:
//   box <name> <sx> <sy> <sz> <px> <py> <pz> <qw> <qx> <qy> <qz>
//   start <q1> ... <qn>
//   goal <q1> ... <qn>
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ompl_peer {

struct ProblemBox {
  std::string name;
  std::array<double, 3> size{}, position{};
  std::array<double, 4> wxyz{};
};

struct ProblemFile {
  std::vector<ProblemBox> boxes;
  std::vector<double> start, goal;
};

// Throws std::runtime_error naming the file and line of the first bad entry.
ProblemFile readProblemFile(const std::string& path);

}  // namespace ompl_peer
