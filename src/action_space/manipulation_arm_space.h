#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_arm_validity.h"
#include "action_space/motion_testing_space.h"
#include "search/action_space.h"

namespace qel {

// The space of an arm planned without a lattice: the arm, its validity and
// the base's state registry, and no actions. A planner that samples the
// arm's configurations itself (RRT-Connect over a sphere backend) asks it
// only whether states and motions are free.
//
// Not thread-safe apart from the state registry, as the lattice spaces.
class ManipulationArmSpace : public ActionSpace, public MotionTestingSpace {
 public:
  // The heuristic may be null. Throws std::runtime_error when the world does
  // not hold the articulation.
  ManipulationArmSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                       const std::string& articulation_name, const ManipulationType& action_type,
                       BFSHeuristic* heuristic);
  ~ManipulationArmSpace() override;

  ManipulationArm& arm() { return arm_; }
  const ManipulationArm& arm() const { return arm_; }
  ManipulationArmValidity& validity() { return validity_; }
  const ManipulationArmValidity& validity() const { return validity_; }

  // No lattice: no actions, and no successors to any state.
  void getActionSequences(int state_id, std::vector<std::vector<StateType>>& sequences,
                          bool check_validity) override;
  bool getSuccessors(int state_id, std::vector<std::vector<int>>& seqs_state_ids,
                     std::vector<std::vector<double>>& seqs_transition_costs) override;
  using ActionSpace::getSuccessors;

  bool isStateValid(const StateType& state) override;
  bool isPathValid(const PathType& path) override;
  bool isMotionValid(const StateType& from, const StateType& to,
                     const ValidityRequest& request) override;
  std::vector<bool> areMotionsValid(const std::vector<std::pair<StateType, StateType>>& motions,
                                    const ValidityRequest& request) override;
  const ValidityChecker* refusalConfirmingChecker() const override;

 private:
  ManipulationArm arm_;
  ManipulationArmValidity validity_;
};

}  // namespace qel
