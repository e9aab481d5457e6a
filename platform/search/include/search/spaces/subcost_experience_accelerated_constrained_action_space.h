#pragma once

#include <memory>
#include <vector>

#include "search/robot_state.h"
#include "search/spaces/experience_accelerated_action_space.h"
#include "search/spaces/subcost_constrained_action_space.h"

namespace qel {

// One agent's space for conflict-based search: constraints, subcosts,
// experience memo and timed states. A timed state is the joint vector
// followed by a whole time step; states at or beyond the agent's last
// constraint time may share the collapsed twin whose time is -1.
class SubcostExperienceAcceleratedConstrainedActionSpace
    : public virtual SubcostConstrainedActionSpace,
      public ExperienceAcceleratedActionSpace {
 public:
  // Starts with an empty experience memo.
  SubcostExperienceAcceleratedConstrainedActionSpace();
  ~SubcostExperienceAcceleratedConstrainedActionSpace() override = default;

  using ActionSpace::getSuccessors;
  using ActionSpaceExperienceAcceleratableMixin::getSuccessors;
  using ActionSpaceSubcostMixin::getSuccessors;

  // Always throws: nothing here remembers subpaths.
  bool getValidExperienceSubpathsFromState(
      int state_id, std::vector<std::vector<int>>& subpaths_state_ids,
      std::vector<std::vector<double>>& subpaths_transition_costs) override;
  bool getSuccessorsExperienceAccelerated(
      int curr_state_ind, std::vector<std::vector<int>>& seqs_state_ids,
      std::vector<std::vector<double>>& seqs_transition_costs) override = 0;
  virtual bool isSatisfyingConstraint(const StateType& state_from, const StateType& state_to,
                                      const std::shared_ptr<Constraint>& constraint) override = 0;
  // Number of conflicts of the transition's end state with the other agents.
  virtual bool computeTransitionConflictsCost(const StateType& state_from,
                                              const StateType& state_to,
                                              double& conflicts_cost) = 0;
  // A state whose time is at or beyond the last constraint time maps to its
  // collapsed twin when that is registered; otherwise to its own record,
  // created when absent. Never creates a collapsed state.
  int getOrCreateRobotState(const StateType& state) override;
  // Flat form with subcosts; appends to the outputs.
  virtual bool getSuccessors(int curr_state_ind, std::vector<int>& successors,
                             std::vector<double>& costs, std::vector<double>& subcosts);
  // Always throws in this abstract layer.
  virtual bool getSuccessorsExperienceAccelerated(
      int curr_state_ind, std::vector<std::vector<int>>& seqs_state_ids,
      std::vector<std::vector<double>>& seqs_transition_costs,
      std::vector<std::vector<double>>& seqs_transition_subcosts);

 private:
  // Lookup key reused under the registry mutex.
  RobotState timed_lookup_key_;
};

}  // namespace qel
