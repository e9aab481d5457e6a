/*
 * Builds the motion validator for a manipulation or edge action space by wrapping the space's own
 * transition test in a function. A space with a VAMP backend gets the batching validator, which
 * projects each state, drops motions with an end outside the limits and sends the rest to the
 * backend in one call. Without a backend it gets the plain validator, whose batches run through
 * the inherited loop one motion at a time. Projection sizes are read once, at construction,
 * whereas the limits are fetched again at each test.
 */
#include "trajectory_processing/action_space_motion_validator.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_edge_action_space.h"
#include "search/action_space.h"
#include "vamp_backend/vamp_facade.h"

namespace qel {
namespace trajectory_processing {
namespace {

using State = MotionValidator::State;
using Motion = MotionValidator::Motion;
using MotionFn = std::function<bool(const State&, const State&)>;
using ProjectFn = std::function<State(const State&)>;
using LimitsFn = std::function<bool(const State&)>;

class ActionSpaceMotionValidator : public MotionValidator {
 public:
  explicit ActionSpaceMotionValidator(MotionFn motion_fn) : motion_fn_(std::move(motion_fn)) {}

  bool isMotionValid(const State& start, const State& end) const override {
    return motion_fn_(start, end);
  }

 private:
  // Captures the action space by shared pointer, so the space outlives us.
  MotionFn motion_fn_;
};

// Single motions through the space's own test; batches in one VAMP call,
// after a limit test that keeps out-of-range states away from the kernel.
class VampBatchMotionValidator : public ActionSpaceMotionValidator {
 public:
  // The backend must not be null, since areMotionsValid dereferences it; both factories below test
  // for one before they build this class.
  VampBatchMotionValidator(MotionFn motion_fn, std::shared_ptr<vamp_backend::VampBackend> backend,
                           ProjectFn project_fn, LimitsFn within_limits_fn)
      : ActionSpaceMotionValidator(std::move(motion_fn)),
        backend_(std::move(backend)),
        project_fn_(std::move(project_fn)),
        within_limits_fn_(std::move(within_limits_fn)) {}

  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    // Starts all false, so a motion dropped by the limit test, or one the backend gave no answer
    // for, is reported invalid.
    std::vector<bool> result(motions.size(), false);
    std::vector<Motion> batch;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < motions.size(); ++i) {
      State a = project_fn_(motions[i].first);
      State b = project_fn_(motions[i].second);
      // Both factories test one interval per joint, so a straight motion whose two ends pass stays
      // inside the limits all the way between.
      if (!within_limits_fn_(a) || !within_limits_fn_(b)) continue;
      batch.emplace_back(std::move(a), std::move(b));
      // owners[j] is the input index of batch[j]: with three motions of which the second is out of
      // limits, owners is {0, 2}, and answers {true, false} come out as {true, false, false}.
      owners.push_back(i);
    }
    if (batch.empty()) return result;
    const std::vector<bool> valid = vamp_backend::vampAreMotionsValid(*backend_, batch);
    for (std::size_t j = 0; j < valid.size() && j < owners.size(); ++j) result[owners[j]] = valid[j];
    return result;
  }

 private:
  std::shared_ptr<vamp_backend::VampBackend> backend_;
  ProjectFn project_fn_;
  LimitsFn within_limits_fn_;
};

// Value i inside pair i, for the pairs the vector has values for.
bool withinLimits(const std::vector<std::pair<double, double>>& limits, const State& q) {
  // Pairs beyond the state's length and values beyond the last pair go untested, so an empty limit
  // list accepts every state.
  const std::size_t n = std::min(limits.size(), q.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a negated conjunction so that a NaN fails; both bounds are inclusive.
    if (!(limits[i].first <= q[i] && q[i] <= limits[i].second)) return false;
  }
  return true;
}

std::shared_ptr<MotionValidator> makeManipulationValidator(
    const std::shared_ptr<ManipulationActionSpace>& space) {
  MotionFn motion_fn = [space](const State& a, const State& b) {
    return space->isStateToStateValid(a, b);
  };
  if (!space->vampBackend()) {
    return std::make_shared<ActionSpaceMotionValidator>(std::move(motion_fn));
  }
  const int dof = space->moveGroupDof();
  ProjectFn project = [dof](const State& s) {
    // Keeps the first dof values, as 7 of a 9-value state; a negative dof, or one not below the
    // state's size, leaves the state whole, so the range below stays inside it.
    if (dof < 0 || static_cast<std::size_t>(dof) >= s.size()) return s;
    return State(s.begin(), s.begin() + dof);
  };
  LimitsFn limits = [space](const State& q) { return withinLimits(space->jointLimits(), q); };
  return std::make_shared<VampBatchMotionValidator>(std::move(motion_fn), space->vampBackend(),
                                                    std::move(project), std::move(limits));
}

// The edge space's transition test runs on the calling thread's world and
// checker, whichever backend configured them; its projection keeps workspace
// states whole.
std::shared_ptr<MotionValidator> makeEdgeValidator(
    const std::shared_ptr<ManipulationEdgeActionSpace>& edge) {
  MotionFn motion_fn = [edge](const State& a, const State& b) {
    return edge->isStateToStateValid(a, b);
  };
  const auto& manipulation = edge->manipulationSpace();
  if (!manipulation || !manipulation->vampBackend()) {
    return std::make_shared<ActionSpaceMotionValidator>(std::move(motion_fn));
  }
  // An edge space with no action type set is treated as configuration space, so its states may be
  // cut.
  const bool workspace =
      edge->action_type_ && edge->action_type_->space_type_ != ManipulationType::ConfigurationSpace;
  const std::size_t limit_pairs = edge->joint_limits_.size();
  ProjectFn project = [workspace, limit_pairs](const State& s) {
    // With 7 limit pairs a 9-value configuration keeps its first 7 values, the ones that have a
    // pair to be tested against.
    if (workspace || s.size() <= limit_pairs) return s;
    return State(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(limit_pairs));
  };
  LimitsFn limits = [edge](const State& q) { return withinLimits(edge->joint_limits_, q); };
  return std::make_shared<VampBatchMotionValidator>(std::move(motion_fn),
                                                    manipulation->vampBackend(),
                                                    std::move(project), std::move(limits));
}

}  // namespace

std::shared_ptr<MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space) {
  if (!action_space) return nullptr;
  // The manipulation space first: the multi-graph space derives from it.
  if (auto manip = std::dynamic_pointer_cast<ManipulationActionSpace>(action_space)) {
    return makeManipulationValidator(manip);
  }
  if (auto edge = std::dynamic_pointer_cast<ManipulationEdgeActionSpace>(action_space)) {
    return makeEdgeValidator(edge);
  }
  // Other action spaces have no motion test of their own to ask.
  return nullptr;
}

}  // namespace trajectory_processing
}  // namespace qel
