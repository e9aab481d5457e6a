/*
 * Computes the Euclidean distance over the coordinates that the mask lets through, and refuses
 * goals given as conditions by throwing. With differences 3 and 4, no mask gives 5, while the mask
 * {true, false} gives 3.
 */
#include "heuristics/joint_angles_heuristic.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "common/console.h"

namespace qel {

bool JointAnglesHeuristic::getHeuristic(const std::vector<double>& s1,
                                        const std::vector<double>& s2, double& dist) {
  dist = 0.0;
  if (s1.size() != s2.size()) {
    auto line = console::error();
    line << "Error: The states are not the same size!";
    for (size_t i = 0; i < s1.size(); ++i) line << "\ns1[" << i << "]=" << s1[i];
    for (size_t i = 0; i < s2.size(); ++i) line << "\ns2[" << i << "]=" << s2[i];
    return false;
  }
  double sum = 0.0;
  const bool masked = !valid_mask_.empty();
  for (size_t i = 0; i < s1.size(); ++i) {
    // The index test comes first so that a mask shorter than the state is not read past its end.
    if (masked && !(i < valid_mask_.size() && valid_mask_[i])) continue;
    const double d = s1[i] - s2[i];
    sum += d * d;
  }
  dist = std::sqrt(sum);
  return true;
}

bool JointAnglesHeuristic::getHeuristic(const std::shared_ptr<Condition>&, double&) {
  throw std::runtime_error("Does not support condition-based heuristic computation yet.");
}

}  // namespace qel
