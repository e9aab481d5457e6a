/*
 * Registers robot states under integer ids and turns experience-accelerated edges into plain
 * successor lists. getSuccessors calls getSuccessorsExperienceAccelerated and sums the costs of
 * each returned edge. The versions of the two experience methods given here only throw, so a
 * derived class has to supply the ones it uses. State registration also depends on the last
 * constraint time held by the constraints collective.
 */
#include "search/spaces/subcost_experience_accelerated_constrained_action_space.h"

#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>

namespace qel {

SubcostExperienceAcceleratedConstrainedActionSpace::
    SubcostExperienceAcceleratedConstrainedActionSpace() {
  experiences_collective_ = std::make_shared<ExperiencesCollective>();
}

bool SubcostExperienceAcceleratedConstrainedActionSpace::getValidExperienceSubpathsFromState(
    int, std::vector<std::vector<int>>&, std::vector<std::vector<double>>&) {
  throw std::runtime_error(
      "getValidExperienceSubpathsFromState not implemented for "
      "SubcostExperienceAcceleratedConstrainedActionSpace");
}

bool SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessorsExperienceAccelerated(
    int, std::vector<std::vector<int>>&, std::vector<std::vector<double>>&,
    std::vector<std::vector<double>>&) {
  throw std::runtime_error(
      "getSuccessorsExperienceAccelerated not implemented for abstract "
      "SubcostExperienceAcceleratedConstrainedActionSpace");
}

int SubcostExperienceAcceleratedConstrainedActionSpace::getOrCreateRobotState(
    const StateType& state) {
  // The registry is shared with the locked lookups of the base; taking the
  // same mutex keeps ids dense if a caller ever registers from two threads.
  std::lock_guard<std::mutex> lock(registry_mutex_);
  if (!state.empty()) {
    const double t = std::trunc(state.back());  // NaN never collapses
    const double last_time = static_cast<double>(constraints_collective_->getLastConstraintTime());
    // From the last constraint time on, a state is first looked up in its untimed form, marked by
    // time -1. With a last time of 10, {0.5, 12.0} is looked up as {0.5, -1.0}, while a time of
    // 9.7 truncates to 9 and skips this.
    if (t >= last_time) {
      timed_lookup_key_.state.assign(state.begin(), state.end() - 1);
      timed_lookup_key_.state.push_back(-1.0);
      auto it = state_to_id_.find(&timed_lookup_key_);
      // Only an untimed state that is already registered is reused; otherwise the state goes on to
      // the lookup with its own time.
      if (it != state_to_id_.end()) return it->second;
    }
  }
  // The key is a shared member and may still hold the -1 form, so it is filled again.
  timed_lookup_key_.state.assign(state.begin(), state.end());
  auto it = state_to_id_.find(&timed_lookup_key_);
  if (it != state_to_id_.end()) return it->second;
  auto* record = new RobotState();
  record->state = state;
  // The id is the index the record is about to take in states_, so the size is read before the
  // push.
  const int id = static_cast<int>(states_.size());
  states_.push_back(record);
  // The map keeps the record's address as its key, so the record has to live as long as its entry.
  state_to_id_.emplace(record, id);
  return id;
}

bool SubcostExperienceAcceleratedConstrainedActionSpace::getSuccessors(
    int curr_state_ind, std::vector<int>& successors, std::vector<double>& costs,
    std::vector<double>& subcosts) {
  std::vector<std::vector<int>> seqs_ids;
  std::vector<std::vector<double>> seqs_costs;
  std::vector<std::vector<double>> seqs_subcosts;
  if (!getSuccessorsExperienceAccelerated(curr_state_ind, seqs_ids, seqs_costs, seqs_subcosts)) {
    return false;
  }
  for (std::size_t i = 0; i < seqs_ids.size(); ++i) {
    // An edge is a pair of state ids, of which only the last is passed on. When a later edge fails
    // this test, the successors before it have already been appended to the outputs.
    if (seqs_ids[i].size() != 2) {
      std::cout << "SubcostExperienceAcceleratedConstrainedActionSpace: "
                   "getSuccessorsExperienceAccelerated: Expected 2 states for each edge, but got "
                << seqs_ids[i].size() << std::endl;
      throw std::runtime_error(
          "SubcostExperienceAcceleratedConstrainedActionSpace: "
          "getSuccessorsExperienceAccelerated: Expected 2 states for each edge.");
    }
    successors.push_back(seqs_ids[i].back());
    // An edge without a cost list sums to 0, which keeps successors, costs and subcosts the same
    // length.
    const std::vector<double> none;
    const auto& c = i < seqs_costs.size() ? seqs_costs[i] : none;
    const auto& sc = i < seqs_subcosts.size() ? seqs_subcosts[i] : none;
    costs.push_back(std::accumulate(c.begin(), c.end(), 0.0));
    subcosts.push_back(std::accumulate(sc.begin(), sc.end(), 0.0));
  }
  return true;
}

}  // namespace qel
