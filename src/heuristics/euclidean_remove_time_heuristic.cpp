/*
 * Drops the last value of both states and passes the rest to EuclideanHeuristic::getHeuristic, so
 * {0, 0, 5} and {3, 4, 9} give 5.
 */
#include "heuristics/euclidean_remove_time_heuristic.h"

namespace qel {

bool EuclideanRemoveTimeHeuristic::getHeuristic(const std::vector<double>& s1,
                                                const std::vector<double>& s2, double& dist) {
  dist = 0.0;
  if (s1.empty() || s2.empty()) return false;
  const std::vector<double> a(s1.begin(), s1.end() - 1);
  const std::vector<double> b(s2.begin(), s2.end() - 1);
  return EuclideanHeuristic::getHeuristic(a, b, dist);
}

}  // namespace qel
