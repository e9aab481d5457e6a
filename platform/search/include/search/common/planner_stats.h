#pragma once

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

// Statistics of one search. Declared at global scope, as callers name it
// unqualified; qel::PlannerStats refers to the same record.
struct PlannerStats {
  double time = 0.0;  // seconds spent in the search loop (steady clock)
  double cost = std::numeric_limits<double>::infinity();
  int path_length = 32767;               // states in the path; 32767 while there is none
  std::vector<double> transition_costs;  // one per step of the path
  int num_expanded = 0;
  int num_generated = 0;
  int num_reopened = 0;
  double suboptimality = 1.0;  // bound on cost / optimal cost of the path
  std::unordered_map<std::string, double> bonus_stats;
};

namespace qel {
using ::PlannerStats;
}  // namespace qel
