/*
 * Answers two questions about a planner's declaration: which context keys it reads, and which
 * setting names a given heuristic.
 */
#include "planners/planner_descriptor.h"

#include <algorithm>
#include <utility>

namespace qel {

std::vector<std::string> PlannerDescriptor::keys() const {
  std::vector<std::string> keys;
  for (const ParamKey* param : params) keys.emplace_back(param->key);
  for (const ParamKey* param : step_keys) keys.emplace_back(param->key);
  return keys;
}

const ParamKey* PlannerDescriptor::heuristicParam(std::size_t index) const {
  if (heuristic_params.empty()) return nullptr;
  // Indexes past the end fall on the last entry: with two settings, index 5 gives the second.
  return heuristic_params[std::min(index, heuristic_params.size() - 1)];
}

PlannerDescriptor withHeuristicParams(PlannerDescriptor planner,
                                      std::vector<const ParamKey*> heuristic_params) {
  planner.heuristic_params = std::move(heuristic_params);
  return planner;
}

}  // namespace qel
