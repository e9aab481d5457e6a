#pragma once

#include <memory>
#include <string>
#include <vector>

#include "action_space/validity/multi_arm_validity_checker.h"

namespace qel {

template <typename S>
class PlanningWorldTpl;

/// The multi-arm checks with coal: the arms are placed in the planning world
/// and the world's collision query records every colliding pair.
class CoalMultiArmValidityChecker : public MultiArmValidityChecker {
 public:
  CoalMultiArmValidityChecker(std::shared_ptr<PlanningWorldTpl<double>> world,
                              std::string articulation_name);

  bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                    const std::vector<StateType>& other_states, const ArmJoints& joints,
                    CollisionsCollective& collisions) override;
  std::string answeringBackend() const override { return "coal"; }

 private:
  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
};

}  // namespace qel
