#pragma once

#include <unordered_map>
#include <vector>

#include "search/common/state_hash.h"
#include "search/constraints/constraint.h"

namespace qel {

// The agent must stay clear of the given agents at every time step of a
// window: with `whole_motion`, its motion into each step of the window must
// be shown apart from theirs (moving from their from states to their to
// states over that step); without, only its state at each step is tested
// against their to states. A last time of -1 leaves the window open: every
// step from the first on. Unlike a vertex or edge constraint it forbids a
// region of the agent's space (every state that touches the others), so a
// lattice step aside does not bring the same conflict back.
class MotionClearanceConstraint : public Constraint {
 public:
  MotionClearanceConstraint(std::vector<int> agent_ids,
                            std::vector<std::vector<double>> agent_states_from,
                            std::vector<std::vector<double>> agent_states_to, int first_time,
                            int last_time, bool whole_motion);

  std::string toString() const override;
  std::pair<int, int> getTimeInterval() const override { return {first_time, last_time}; }
  // Whether a transition arriving at time step `to_time` lies in the window;
  // a time of -1 (a collapsed state) lies beyond every finite step.
  bool covers(int to_time) const;

  std::vector<int> agent_ids_to_avoid;
  std::vector<std::vector<double>> agent_states_from;
  std::vector<std::vector<double>> agent_states_to;
  int first_time;
  int last_time;
  bool whole_motion;

  // Answers of the constrained agent's space by its transition (the space
  // chooses the key: from then to values, as one vector): the constraint passes to every node
  // below the one that made it, whose replans test many of the same
  // transitions again. Only that agent's space reads it.
  struct ValuesHash {
    std::size_t operator()(const std::vector<double>& v) const {
      return static_cast<std::size_t>(hashStateValues(0, v));
    }
  };
  mutable std::unordered_map<std::vector<double>, bool, ValuesHash> answers;
};

}  // namespace qel
