#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "search/action_space.h"
#include "search/constraints/constraint.h"
#include "search/spaces/action_space_constrainable_mixin.h"

namespace qel {

// An action space whose transitions can be restricted by the constraints of
// conflict-based search.
class ConstrainedActionSpace : public virtual ActionSpace, public ActionSpaceConstrainableMixin {
 public:
  // Starts with an empty constraint set over a fresh context.
  ConstrainedActionSpace();
  ~ConstrainedActionSpace() override = default;

  // Whether the timed transition (from, to) respects the constraint.
  virtual bool isSatisfyingConstraint(const StateType& state_from, const StateType& state_to,
                                      const std::shared_ptr<Constraint>& constraint) = 0;
  // The time intervals in which the registered state `state_id` is free of
  // this agent's constraints, in time order. Throws std::out_of_range for an
  // id that is not registered.
  virtual void getSafeIntervals(int state_id, std::vector<std::pair<int, int>>& safe_intervals);
};

}  // namespace qel
