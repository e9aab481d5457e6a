#include "planners/planner_descriptor.h"

namespace qel {

std::vector<std::string> PlannerDescriptor::keys() const {
  std::vector<std::string> keys;
  for (const ParamKey* param : params) keys.emplace_back(param->key);
  keys.insert(keys.end(), step_keys.begin(), step_keys.end());
  return keys;
}

}  // namespace qel
