#pragma once

// With a clearance window left open every constraint is the same at each
// step from the last constraint time on: states there differ by their time
// alone, so one per joint vector (the cheapest) is searched and an agent
// whose goal the window shuts off runs out of states.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "search/common/state_hash.h"
#include "search/common/types.h"

namespace qel {
namespace ecbs {

struct OpenWindow {
  // Starts anew; `open`: the constraints leave a clearance window open.
  void reset(bool open);
  // Whether a state reached at cost g is worth searching: outside the tail,
  // or the cheapest of its joint vector there so far (then recorded).
  bool admits(const StateType& s, double g, int last_constraint);

  struct JointsHash {
    std::size_t operator()(const std::vector<double>& v) const {
      return static_cast<std::size_t>(hashStateValues(0, v));
    }
  };
  bool time_invariant_tail = false;
  std::unordered_map<std::vector<double>, double, JointsHash> tail_best_g;
};

}  // namespace ecbs
}  // namespace qel
