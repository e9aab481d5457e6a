/*
 * Takes the square root of the summed squared differences, so {0, 0} and {3, 4} give 5; dist is
 * zeroed first, so a size mismatch returns false with dist at 0.
 */
#include "heuristics/euclidean_heuristic.h"

#include <cmath>
#include <iostream>

#include "common/console.h"
#include "kinematics/utils.h"

namespace qel {

bool EuclideanHeuristic::getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                                      double& dist) {
  dist = 0.0;
  if (s1.size() != s2.size()) {
    console::error() << "Error: The states are not the same size!";
    console::error() << "s1 " << s1 << " s2 " << s2;
    return false;
  }
  double sum = 0.0;
  for (size_t i = 0; i < s1.size(); ++i) {
    const double d = s1[i] - s2[i];
    sum += d * d;
  }
  dist = std::sqrt(sum);
  return true;
}

}  // namespace qel
