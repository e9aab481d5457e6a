/*
 * Gives distance 0 to every query and reports success, except that the two-state form returns
 * false, with dist already 0, when its states differ in length; no goal is kept, so no
 * setGoalCondition call has to come first.
 */
#include "heuristics/zero_heuristic.h"

#include <iostream>

#include "common/console.h"

namespace qel {

bool ZeroHeuristic::getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                                 double& dist) {
  dist = 0.0;
  if (s1.size() != s2.size()) {
    console::info() << "Error: The states are not the same size!";
    return false;
  }
  return true;
}

bool ZeroHeuristic::getHeuristic(const std::vector<double>&, double& dist) {
  dist = 0.0;
  return true;
}

bool ZeroHeuristic::getHeuristic(const std::shared_ptr<Condition>&, double& dist) {
  dist = 0.0;
  return true;
}

void ZeroHeuristic::setGoalCondition(std::shared_ptr<Condition>) {}

}  // namespace qel
