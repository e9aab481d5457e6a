#include "problem_file.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ompl_peer {
namespace {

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
    if (used != token.size() || !std::isfinite(v)) throw std::runtime_error(where + ": not a number: " + token);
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
    if (key == "box") {
      ProblemBox box;
      if (!(in >> box.name)) throw std::runtime_error(where + ": box without a name");
      const std::vector<double> v = readNumbers(in, where);
      if (v.size() != 10) {
        throw std::runtime_error(where + ": box " + box.name + " needs 10 numbers (size, position, wxyz), got " +
                                 std::to_string(v.size()));
      }
      for (int i = 0; i < 3; ++i) box.size[i] = v[i], box.position[i] = v[3 + i];
      for (int i = 0; i < 4; ++i) box.wxyz[i] = v[6 + i];
      problem.boxes.push_back(box);
    } else if (key == "start") {
      problem.start = readNumbers(in, where);
      has_start = true;
    } else if (key == "goal") {
      problem.goal = readNumbers(in, where);
      has_goal = true;
    } else {
      throw std::runtime_error(where + ": unknown entry " + key);
    }
  }
  if (!has_start || !has_goal) throw std::runtime_error(path + ": a problem needs a start and a goal line");
  return problem;
}

}  // namespace ompl_peer
