#include "action_space/manipulation_action_space.h"

#include <iostream>
#include <stdexcept>

#include "action_space/coal_validity_checker.h"
#include "common/console_colours.h"
#include "heuristics/bfs_heuristic.h"
#include "kinematics/pin_model.h"
#include "search/robot_state.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {

ManipulationActionSpace::ManipulationActionSpace(std::shared_ptr<PlanningWorldTpl<double>> world,
                                                 const std::string& articulation_name,
                                                 const ManipulationType& action_type,
                                                 BFSHeuristic* heuristic)
    : world_(std::move(world)), bfs_heuristic_(heuristic), articulation_name_(articulation_name) {
  if (!world_) {
    throw std::runtime_error("ManipulationActionSpace: no planning world given for articulation '" +
                             articulation_name + "'.");
  }
  const auto articulation =
      requireArticulation(world_.get(), articulation_name_, "ManipulationActionSpace");
  if (world_->getPlannedArticulations().size() > 1) {
    std::cout << colours::kYellow
              << "Warning: More than one articulation found. Setting " << articulation_name_
              << " as the default articulation."
              << colours::kReset << std::endl;
    world_->setArticulationPlanned(articulation_name_, true);
  }
  manipulation_type_ = std::make_shared<ManipulationType>(action_type);

  const auto limits = articulation->getPinocchioModel()->getJointsPositionLimits(true);
  const std::vector<size_t>& move_group = articulation->getMoveGroupJointIndices();
  for (size_t i = 0; i < limits.size(); ++i) {
    bool in_group = false;
    for (size_t idx : move_group) in_group = in_group || idx == i;
    if (!in_group || limits[i].rows() == 0) continue;
    joint_limits_.emplace_back(limits[i](0, 0), limits[i](0, 1));
  }
  move_group_dof_ = static_cast<std::int32_t>(joint_limits_.size());
  angle_mask_ = articulation->getMoveGroupAngleMask();
  manipulation_type_->setJointVelocityLimits(articulation->getMoveGroupVelocityLimits());
  manipulation_type_->setJointNames(articulation->getMoveGroupJointNames());
  validity_checker_ = std::make_shared<CoalValidityChecker>(world_, articulation_name_);
  setMultiArmChecker(nullptr);
}

void ManipulationActionSpace::setValidityChecker(std::shared_ptr<ValidityChecker> checker) {
  validity_checker_ = checker ? std::move(checker)
                              : std::make_shared<CoalValidityChecker>(world_, articulation_name_);
}

ManipulationActionSpace::~ManipulationActionSpace() = default;

void ManipulationActionSpace::resetWorkCounters() {
  counters_ = WorkCounters{};
  validity_checker_->resetCounters();
}

void ManipulationActionSpace::addWorkCounters(
    std::unordered_map<std::string, double>& stats) const {
  const WorkCounters& c = counters_;
  stats["action_space_fk_calls"] = static_cast<double>(c.fk_calls_);
  stats["action_space_fk_time"] = c.fk_time_;
  stats["action_space_successor_calls"] = static_cast<double>(c.successor_calls_);
  stats["action_space_successors_time"] = c.successors_time_;
  stats["action_space_states_created"] = static_cast<double>(c.states_created_);
  stats["action_space_state_creation_time"] = c.state_creation_time_;
  stats["action_space_sequences_time"] = c.sequences_time_;
  stats["snap_attempts"] = c.snap_attempts_;
  stats["snap_ik_solves"] = c.snap_ik_solves_;
  stats["snap_ik_time"] = c.snap_ik_time_;
  stats["snap_cache_offers"] = c.snap_cache_offers_;
  stats["snap_fresh_new"] = c.snap_fresh_new_;
  stats["snap_fresh_duplicates"] = c.snap_fresh_duplicates_;
  stats["snap_fresh_failures"] = c.snap_fresh_failures_;
  stats["snap_ik_skipped"] = c.snap_ik_skipped_;
  stats["goal_root_ik_time"] = c.goal_root_ik_time_;
  stats["goal_root_ik_attempts"] = c.goal_root_ik_attempts_;
  stats["goal_root_ik_valid"] = c.goal_root_ik_valid_;
}

void ManipulationActionSpace::setIkSettings(std::int32_t max_iter, double eps, double dt) {
  ik_max_iter_ = max_iter;
  ik_eps_ = eps;
  ik_dt_ = dt;
}

// ---- subcosts and experience-accelerated entry points ---------------------------
// Constraints, conflicts and the multi-arm queries are in manipulation_constraints.cpp,
// manipulation_conflicts.cpp and manipulation_multi_arm_validity.cpp.

bool ManipulationActionSpace::getTransitionSubcost(const StateType& state_from,
                                                   const StateType& state_to, double& subcost) {
  double conflicts = 0.0;
  computeTransitionConflictsCost(state_from, state_to, conflicts);
  subcost = conflicts;
  return true;
}

void ManipulationActionSpace::computeSubcostsForSequences(const IdSequences& seqs_state_ids,
                                                          const CostVectors& seqs_transition_costs,
                                                          CostVectors& seqs_transition_subcosts) {
  seqs_transition_subcosts.clear();
  for (size_t i = 0; i < seqs_state_ids.size(); ++i) {
    const std::vector<int>& ids = seqs_state_ids[i];
    std::vector<double> subcosts(ids.empty() ? 1 : ids.size(), 0.0);
    for (size_t j = 0; j + 1 < ids.size(); ++j) {
      StateType from = getRobotState(static_cast<size_t>(ids[j]))->state;
      StateType to = getRobotState(static_cast<size_t>(ids[j + 1]))->state;
      const size_t timed = static_cast<size_t>(move_group_dof_) + 1;
      if (move_group_dof_ < 0 || from.size() != timed || to.size() != timed) {
        throw std::runtime_error("Subcosts are only computed for timed states.");
      }
      if (to.back() == -1.0) {
        const double step = i < seqs_transition_costs.size() && j < seqs_transition_costs[i].size()
                                ? seqs_transition_costs[i][j]
                                : 0.0;
        to.back() = from.back() + step;
      }
      double subcost = 0.0;
      getTransitionSubcost(from, to, subcost);
      subcosts[j] = subcost;
    }
    seqs_transition_subcosts.push_back(std::move(subcosts));
  }
}

bool ManipulationActionSpace::getSuccessorsExperienceAccelerated(int, IdSequences&,
                                                                 CostVectors&) {
  throw std::runtime_error("Not implemented yet.");
}

bool ManipulationActionSpace::getSuccessorsExperienceAccelerated(
    int curr_state_ind, IdSequences& seqs_state_ids, CostVectors& seqs_transition_costs,
    CostVectors& seqs_transition_subcosts) {
  switch (manipulation_type_->space_type_) {
    case ManipulationType::ConfigurationSpace:
      getSuccessorsCsExperienceAccelerated(curr_state_ind, seqs_state_ids, seqs_transition_costs,
                                           true);
      computeSubcostsForSequences(seqs_state_ids, seqs_transition_costs,
                                  seqs_transition_subcosts);
      return true;
    case ManipulationType::WorkSpace:
      throw std::runtime_error("Not implemented yet.");
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

}  // namespace qel
