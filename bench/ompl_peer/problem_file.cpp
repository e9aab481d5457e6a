/*
 * Reads a text problem line by line: the first word picks the entry, and the rest, after a shape's
 * name, must be finite numbers. Shape entries are checked here for count and positive dimensions,
 * while the lengths of start and goal are left to the caller, since the number of joints is
 * unknown at this point. The first bad line ends the read with an exception.
 */
#include "problem_file.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ompl_peer {
namespace {

// Parses token by token so the error can name the bad one; stod itself accepts nan and inf, hence
// the isfinite test. No tokens give an empty list.
std::vector<double> readNumbers(std::istringstream& in, const std::string& where) {
  std::vector<double> values;
  std::string token;
  while (in >> token) {
    std::size_t used = 0;
    double v = 0.0;
    try {
      v = std::stod(token, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != token.size() || !std::isfinite(v))
      throw std::runtime_error(where + ": not a number: " + token);
    values.push_back(v);
  }
  return values;
}

}  // namespace

ProblemFile readProblemFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open problem file " + path);
  ProblemFile problem;
  bool has_start = false, has_goal = false;
  std::string line;
  for (int lineno = 1; std::getline(file, line); ++lineno) {
    const std::string where = path + ":" + std::to_string(lineno);
    std::istringstream in(line);
    std::string key;
    if (!(in >> key)) continue;
    // Any other key also lands on kSphere, but kind is used only once the key is known to be a
    // shape.
    const auto kind = key == "box"        ? ProblemShape::Kind::kBox
                      : key == "cylinder" ? ProblemShape::Kind::kCylinder
                                          : ProblemShape::Kind::kSphere;
    if (key == "box" || key == "cylinder" || key == "sphere") {
      ProblemShape shape;
      shape.kind = kind;
      if (!(in >> shape.name)) throw std::runtime_error(where + ": " + key + " without a name");
      const std::vector<double> v = readNumbers(in, where);
      const std::size_t dims = key == "box" ? 3 : key == "cylinder" ? 2 : 1;
      if (v.size() != dims + 7) {
        throw std::runtime_error(
            where + ": " + key + " " + shape.name + " needs " + std::to_string(dims + 7) +
            " numbers (dimensions, position, wxyz), got " + std::to_string(v.size()));
      }
      for (std::size_t i = 0; i < dims; ++i) {
        if (!(v[i] > 0))
          throw std::runtime_error(where + ": " + key + " " + shape.name +
                                   ": dimensions must be positive");
        shape.size[i] = v[i];
      }
      // For a cylinder dims is 2, so v[2] to v[4] are the position and v[5] to v[8] the
      // quaternion.
      for (std::size_t i = 0; i < 3; ++i) shape.position[i] = v[dims + i];
      for (std::size_t i = 0; i < 4; ++i) shape.wxyz[i] = v[dims + 3 + i];
      problem.shapes.push_back(shape);
    } else if (key == "start") {
      // A repeated start line replaces the earlier one.
      problem.start = readNumbers(in, where);
      has_start = true;
    } else if (key == "goal") {
      problem.goal = readNumbers(in, where);
      has_goal = true;
    } else {
      throw std::runtime_error(where + ": unknown entry " + key);
    }
  }
  if (!has_start || !has_goal)
    throw std::runtime_error(path + ": a problem needs a start and a goal line");
  return problem;
}

}  // namespace ompl_peer
