/*
 * Expands a state into successor sequences, each a list of state ids with a matching cost vector
 * at the same index. In configuration space the action sequences are generated, pruned of unwanted
 * targets, and then either walked edge by edge or checked in one batch. In workspace the
 * primitives are composed with the current pose, and each resulting pose must yield valid joints.
 * States are rounded to the lattice before they are checked, so what is judged is what gets
 * registered. A sequence with one refused step is dropped whole.
 */
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>

#include "action_space/manipulation_action_space.h"
#include "action_space/scoped_seconds.h"
#include "kinematics/utils.h"
#include "search/experiences/transition_experience.h"

namespace qel {

namespace {

// The nearest multiple of `step` to `v` (halves away from zero); a value
// inside [lower, upper] whose rounding would leave the range takes the
// nearest multiple inside it instead (or stays as it is when no multiple
// fits). A value already outside keeps its plain rounding, so the limit
// check still refuses a motion that runs past the range.
double latticeValue(double v, double step, double lower, double upper) {
  // Written as a negation so that a NaN step also returns the value unchanged.
  if (!(step > 0.0)) return v;
  const double r = step * std::round(v / step);
  if (!(lower <= v && v <= upper) || (lower <= r && r <= upper)) return r;
  // With step 0.5, upper 1.3 and v 1.28, plain rounding gives 1.5, past the limit; floor(2.6)
  // brings it to 1.0.
  double inside = r > upper ? step * std::floor(upper / step) : step * std::ceil(lower / step);
  // These two steps catch a multiple on the wrong side of a bound. In [0.2, 0.8] with step 1, a v
  // of 0.6 goes to 0, then to 1; neither fits, so 0.6 is returned.
  if (inside > upper) inside -= step;
  if (inside < lower) inside += step;
  return (lower <= inside && inside <= upper) ? inside : v;
}

// Walks every sequence from its normalised first state, normalising each
// next state and registering it while `edge_ok(from, to)` holds; a sequence
// whose every edge holds goes out with its costs. Motions are judged between
// the states as registered, so `from` is always the normalised predecessor.
template <typename EdgeOk, typename Register>
void collectWalkableSequences(const ManipulationActionSpace& space, int curr_state_ind,
                              ManipulationActionSpace::Sequences& seqs,
                              const ManipulationActionSpace::CostVectors& costs,
                              ManipulationActionSpace::IdSequences& seqs_state_ids,
                              ManipulationActionSpace::CostVectors& seqs_transition_costs,
                              EdgeOk edge_ok, Register register_state) {
  for (size_t i = 0; i < seqs.size(); ++i) {
    std::vector<std::vector<double>>& seq = seqs[i];
    // Pruned sequences arrive here emptied, not removed, so `i` still matches their costs.
    if (seq.empty()) continue;
    // The first id is the state being expanded, which is not registered again.
    std::vector<int> ids{curr_state_ind};
    space.normalizeState(seq[0]);
    StateType from = seq[0];
    bool kept = true;
    for (size_t j = 0; j + 1 < seq.size(); ++j) {
      StateType to = seq[j + 1];
      space.normalizeState(to);
      if (!edge_ok(from, to)) {
        kept = false;
        break;
      }
      // Registered before the later edges are judged, so a sequence refused further on leaves its
      // earlier states behind.
      ids.push_back(register_state(to));
      from = std::move(to);
    }
    if (!kept) continue;
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(costs[i]);
  }
}

}  // namespace

// Wrapping comes first, because latticeValue keeps a value inside its limits only if it is already
// inside them. Entries beyond the discretization are wrapped at most, not rounded.
void ManipulationActionSpace::normalizeState(StateType& state) const {
  wrapAnglesToLimits(state);
  const auto& disc = arm_.manipulationType()->state_discretization_;
  const size_t n = std::min(state.size(), disc.size());
  for (size_t k = 0; k < n; ++k) {
    if (arm_.manipulationType()->space_type_ == ManipulationType::ConfigurationSpace &&
        k < arm_.jointLimits().size()) {
      const auto& [lower, upper] = arm_.jointLimits()[k];
      state[k] = latticeValue(state[k], disc[k], lower, upper);
    } else {
      // Workspace entries, and those without a joint limit such as a trailing time, have no range
      // to respect: with a step of 1, 4.6 becomes 5.
      state[k] = disc[k] * std::round(state[k] / disc[k]);
    }
  }
}

// Clears a sequence instead of erasing it, which keeps the indices in line with `action_costs`.
// Sequences of fewer than two states have no target to judge.
void ManipulationActionSpace::dropUnwantedSequences(Sequences& action_seqs,
                                                    const CostVectors& action_costs) {
  StateType end;
  for (size_t i = 0; i < action_seqs.size(); ++i) {
    auto& seq = action_seqs[i];
    if (seq.size() < 2) continue;
    double cost = 0.0;
    if (i < action_costs.size()) {
      for (double c : action_costs[i]) cost += c;
    }
    // Works on a copy, normalised as registration would do it, so the target is judged in its
    // final form while the sequence stays as generated.
    end = seq.back();
    normalizeState(end);
    if (isTargetUnwanted(end, cost)) seq.clear();
  }
}

int ManipulationActionSpace::registerSuccessor(const StateType& state) {
  // Counts calls, so a successor reached again adds to the figure as well.
  arm_.counters().states_created_ += 1;
  ScopedSeconds timer(arm_.counters().state_creation_time_);
  return getOrCreateRobotState(state);
}

bool ManipulationActionSpace::getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                                            CostVectors& seqs_transition_costs) {
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::ConfigurationSpace:
      return getSuccessorsCs(curr_state_ind, seqs_state_ids, seqs_transition_costs);
    case ManipulationType::WorkSpace:
      return getSuccessorsWs(curr_state_ind, seqs_state_ids, seqs_transition_costs);
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

bool ManipulationActionSpace::getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                                            CostVectors& seqs_transition_costs,
                                            std::shared_ptr<Task> task) {
  // Cleared before the dispatch, so the lists are empty even when the space type throws.
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  switch (arm_.manipulationType()->space_type_) {
    case ManipulationType::ConfigurationSpace:
      return getSuccessorsCs(curr_state_ind, seqs_state_ids, seqs_transition_costs, task);
    case ManipulationType::WorkSpace:
      throw std::runtime_error(
          "Workspace space type not supported for task-context get successors.");
    default:
      throw std::runtime_error("Space type not supported.");
  }
}

bool ManipulationActionSpace::getSuccessors(int curr_state_ind, IdSequences& seqs_state_ids,
                                            CostVectors& seqs_transition_costs,
                                            CostVectors& seqs_transition_subcosts) {
  if (arm_.manipulationType()->space_type_ != ManipulationType::ConfigurationSpace) {
    throw std::runtime_error("Workspace space type not supported (yet) for subcost getSuccessors.");
  }
  if (!getSuccessorsCs(curr_state_ind, seqs_state_ids, seqs_transition_costs)) return false;
  // Needs the finished ids and costs, hence runs only after a successful expansion.
  computeSubcostsForSequences(seqs_state_ids, seqs_transition_costs, seqs_transition_subcosts);
  return true;
}

bool ManipulationActionSpace::getSuccessorsCs(int curr_state_ind, IdSequences& seqs_state_ids,
                                              CostVectors& seqs_transition_costs) {
  return getSuccessorsCsExperienceAccelerated(curr_state_ind, seqs_state_ids, seqs_transition_costs,
                                              arm_.settings().use_experience);
}

bool ManipulationActionSpace::getSuccessorsCsExperienceAccelerated(
    int curr_state_ind, IdSequences& seqs_state_ids, CostVectors& seqs_transition_costs,
    bool use_experience) {
  arm_.counters().successor_calls_ += 1;
  ScopedSeconds total(arm_.counters().successors_time_);
  seqs_state_ids.clear();
  seqs_transition_costs.clear();

  // Member buffers keep their capacity from one expansion to the next. They hold the sequences
  // until the end of the call, so nothing called from here may start another expansion on this
  // object.
  Sequences& seqs = scratch_seqs_;
  CostVectors& costs = scratch_costs_;
  seqs.clear();
  costs.clear();
  {
    ScopedSeconds timer(arm_.counters().sequences_time_);
    getActionSequences(curr_state_ind, seqs, costs, false, nullptr);
  }
  dropUnwantedSequences(seqs, costs);
  // The batch asks the checker directly, without the transition memo, so using experience forces
  // the edge-by-edge walk.
  if (validity_.validityChecker()->batchesMotions() && !use_experience &&
      arm_.settings().vamp_packed_edges) {
    return getSuccessorsCsVampPacked(curr_state_ind, seqs, costs, seqs_state_ids,
                                     seqs_transition_costs);
  }
  const auto& constraints = constraints_collective_->getConstraints();
  auto edge_ok = [&](const StateType& from, const StateType& to) {
    const bool in_bounds = arm_.isWithinLimits(to);
    // The constraints before the motion's own check: under a multi-agent
    // search they refuse many motions for a fraction of what that costs.
    if (in_bounds) {
      for (const auto& constraint : constraints) {
        // Returns before the memo is touched: a constraint's refusal holds only for the present
        // constraints and must not be stored as a verdict on the motion.
        if (!isSatisfyingConstraint(from, to, constraint)) return false;
      }
    }
    bool valid;
    if (use_experience) {
      StateType parent = jointPart(from);
      StateType child = jointPart(to);
      auto known = experiences_collective_->getTransitionExperience(parent, child);
      if (known) {
        // The limits are applied again because the memo is keyed by the joint parts, while `to` is
        // the full state.
        valid = known->valid && in_bounds;
      } else {
        valid = in_bounds && isStateToStateValid(from, to);
        // The joint parts are moved into the record, so they cannot be read after this.
        experiences_collective_->addTransitionExperience(
            std::make_shared<TransitionExperience>(std::move(parent), std::move(child), valid));
      }
    } else {
      valid = in_bounds && isStateToStateValid(from, to);
    }
    return valid;
  };
  collectWalkableSequences(*this, curr_state_ind, seqs, costs, seqs_state_ids,
                           seqs_transition_costs, edge_ok,
                           [this](const StateType& state) { return registerSuccessor(state); });
  return true;
}

// Hands the task to the sequence generation and judges edges by limits and motion validity alone.
// It uses local lists, not the scratch buffers.
bool ManipulationActionSpace::getSuccessorsCs(int curr_state_ind, IdSequences& seqs_state_ids,
                                              CostVectors& seqs_transition_costs,
                                              std::shared_ptr<Task> task) {
  arm_.counters().successor_calls_ += 1;
  ScopedSeconds total(arm_.counters().successors_time_);
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  Sequences seqs;
  CostVectors costs;
  getActionSequences(curr_state_ind, seqs, costs, false, task);
  collectWalkableSequences(
      *this, curr_state_ind, seqs, costs, seqs_state_ids, seqs_transition_costs,
      [this](const StateType& from, const StateType& to) {
        // The limit test comes first, so a state out of range costs no motion check.
        return arm_.isWithinLimits(to) && isStateToStateValid(from, to);
      },
      [this](const StateType& state) { return registerSuccessor(state); });
  return true;
}

// Works in three passes: normalise and filter by limits and constraints, check the surviving
// motions in one call, then register. `owners` maps each motion to its sequence: sequences of
// three and two states give {0, 0, 1}, and a false second flag drops sequence 0.
bool ManipulationActionSpace::getSuccessorsCsVampPacked(int curr_state_ind, Sequences& action_seqs,
                                                        const CostVectors& action_costs,
                                                        IdSequences& seqs_state_ids,
                                                        CostVectors& seqs_transition_costs) {
  std::vector<bool> kept(action_seqs.size(), true);
  std::vector<std::pair<StateType, StateType>> batch;
  std::vector<size_t> owners;
  const auto& constraints = constraints_collective_->getConstraints();
  for (size_t i = 0; i < action_seqs.size(); ++i) {
    auto& seq = action_seqs[i];
    if (seq.empty()) continue;
    normalizeState(seq[0]);
    for (size_t j = 1; j < seq.size() && kept[i]; ++j) {
      // The predecessor was normalised one round earlier, so constraints and batch see both ends
      // as they will be registered.
      normalizeState(seq[j]);
      if (arm_.moveGroupDof() > 0 && !arm_.isWithinLimits(seq[j])) {
        kept[i] = false;
        break;
      }
      for (const auto& constraint : constraints) {
        if (!isSatisfyingConstraint(seq[j - 1], seq[j], constraint)) {
          kept[i] = false;
          break;
        }
      }
      if (!kept[i]) break;
      // Constraints saw the full states, time included; the checker gets only the joint parts.
      // Motions batched before a later step fails stay in, but their sequence is already marked as
      // dropped.
      batch.emplace_back(jointPart(seq[j - 1]), jointPart(seq[j]));
      owners.push_back(i);
    }
  }
  // Most steps a search refuses end inside an obstacle.
  ValidityRequest request;
  request.ends_first = true;
  const std::vector<bool> flags = validity_.validityChecker()->areMotionsValid(batch, request);
  for (size_t k = 0; k < flags.size() && k < owners.size(); ++k) {
    if (!flags[k]) kept[owners[k]] = false;
  }
  // Registration waits for all verdicts, so a refused sequence creates no states here.
  for (size_t i = 0; i < action_seqs.size(); ++i) {
    if (!kept[i] || action_seqs[i].empty()) continue;
    std::vector<int> ids{curr_state_ind};
    for (size_t j = 1; j < action_seqs[i].size(); ++j)
      ids.push_back(registerSuccessor(action_seqs[i][j]));
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(action_costs[i]);
  }
  return true;
}

bool ManipulationActionSpace::getSuccessorsWs(int curr_state_ind, IdSequences& seqs_state_ids,
                                              CostVectors& seqs_transition_costs) {
  seqs_state_ids.clear();
  seqs_transition_costs.clear();
  Sequences prims;
  CostVectors prim_costs;
  arm_.manipulationType()->getPrimActionSequences(prims, prim_costs);
  RobotState* record = getRobotState(static_cast<size_t>(curr_state_ind));
  // Copied, so the values below do not depend on the record while the loop creates further states.
  const StateType s = record->state;
  const StateType seed_mapped = record->state_mapped;
  // A workspace state is position, then roll, pitch and yaw; the call takes the angles in reverse.
  // `at` throws if the state has fewer than six values.
  const Eigen::Quaterniond q_s = utils::yawPitchRollToQuaternion(s.at(5), s.at(4), s.at(3));
  const auto& disc = arm_.manipulationType()->state_discretization_;

  for (size_t p = 0; p < prims.size(); ++p) {
    const auto& prim = prims[p];
    std::vector<int> ids{curr_state_ind};
    std::vector<double> cost = p < prim_costs.size() ? prim_costs[p] : std::vector<double>();
    bool kept = true;
    // Waypoint 0 is the start itself, already present as the first id.
    for (size_t i = 1; i < prim.size(); ++i) {
      const auto& w = prim[i];
      if (w.size() < 7) {
        throw std::runtime_error("getSuccessorsWs: workspace primitive " + std::to_string(p) +
                                 " has a waypoint of " + std::to_string(w.size()) +
                                 " values; it needs 7 (offset and quaternion).");
      }
      // Eigen's constructor takes w first, while the waypoint stores x, y, z, w in entries 3 to 6.
      const Eigen::Quaterniond q_i(w[6], w[3], w[4], w[5]);
      // Multiplying on the right turns about the pose's own axes, whereas the offset below is
      // added along the fixed axes. Both start from `s`, not from the previous waypoint.
      const Eigen::Quaterniond q = q_s * q_i;
      StateType n(6);
      n[0] = s[0] + w[0];
      n[1] = s[1] + w[1];
      n[2] = s[2] + w[2];
      const Eigen::Vector3d angles = utils::rotationToRollPitchYaw(q);
      n[3] = angles[0];
      n[4] = angles[1];
      n[5] = angles[2];
      for (size_t k = 0; k < std::min(n.size(), disc.size()); ++k) {
        n[k] = disc[k] * std::round(n[k] / disc[k]);
      }
      // Solves start from the joints stored with the expanded state, or from zeros if it has none.
      const StateType seed =
          seed_mapped.empty() ? StateType(arm_.jointLimits().size(), 0.0) : seed_mapped;
      StateType joints;
      if (!isStateValid(n, seed, joints)) {
        kept = false;
        break;
      }
      const int id = getOrCreateRobotState(n);
      // Keeps the solution with the state, so that expanding it later seeds from these joints.
      getRobotState(static_cast<size_t>(id))->state_mapped = joints;
      ids.push_back(id);
      const Eigen::Vector3d step_angles = utils::rotationToRollPitchYaw(q_i);
      if (i - 1 < cost.size()) {
        // Replaces the primitive's cost with the squared offset plus the squared turn angles: an
        // offset of (0.3, 0.4, 0) without rotation costs 0.25. Slots the primitive lacks are not
        // added.
        cost[i - 1] = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + step_angles[0] * step_angles[0] +
                      step_angles[1] * step_angles[1] + step_angles[2] * step_angles[2];
      }
    }
    if (!kept) continue;
    seqs_state_ids.push_back(std::move(ids));
    seqs_transition_costs.push_back(std::move(cost));
  }
  return true;
}

}  // namespace qel
