#include "trajectory_processing/action_space_motion_validator.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "search/action_space.h"

#ifdef QEL_MANIP_WITH_VAMP
#include "vamp_backend/vamp_backend.h"
#endif

namespace qel {
namespace trajectory_processing {
namespace {

using State = MotionValidator::State;
using Motion = MotionValidator::Motion;
using MotionFn = std::function<bool(const State&, const State&)>;

class ActionSpaceMotionValidator : public MotionValidator {
 public:
  explicit ActionSpaceMotionValidator(MotionFn motion_fn) : motion_fn_(std::move(motion_fn)) {}

  bool isMotionValid(const State& start, const State& end) const override {
    return motion_fn_(start, end);
  }

 protected:
  // Captures the action space by shared pointer, so the space outlives us.
  MotionFn motion_fn_;
};

#ifdef QEL_MANIP_WITH_VAMP
using JointLimits = std::vector<std::pair<double, double>>;

// Inclusive test of the first min(limits, values) values; later values
// (a trailing time, say) are not the backend's business.
bool withinJointLimits(const State& joints, const JointLimits& limits) {
  const std::size_t n = std::min(limits.size(), joints.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!(limits[i].first <= joints[i] && joints[i] <= limits[i].second)) return false;
  }
  return true;
}

// Single motions keep the space's own test; batches skip states the limit
// test refuses and send the rest to VAMP in one call.
class VampBatchMotionValidator : public ActionSpaceMotionValidator {
 public:
  VampBatchMotionValidator(MotionFn motion_fn,
                           std::shared_ptr<vamp_backend::VampBackend> backend,
                           std::function<State(const State&)> project_fn,
                           std::function<bool(const State&)> within_limits_fn)
      : ActionSpaceMotionValidator(std::move(motion_fn)),
        backend_(std::move(backend)),
        project_fn_(std::move(project_fn)),
        within_limits_fn_(std::move(within_limits_fn)) {}

  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    std::vector<bool> valid(motions.size(), false);
    std::vector<Motion> batch;
    std::vector<std::size_t> batch_index;
    batch.reserve(motions.size());
    batch_index.reserve(motions.size());
    for (std::size_t i = 0; i < motions.size(); ++i) {
      State a = project_fn_(motions[i].first);
      State b = project_fn_(motions[i].second);
      if (!within_limits_fn_(a) || !within_limits_fn_(b)) continue;
      batch.emplace_back(std::move(a), std::move(b));
      batch_index.push_back(i);
    }
    if (batch.empty()) return valid;
    const std::vector<bool> answer = backend_->areMotionsValid(batch);
    const std::size_t n = std::min(answer.size(), batch_index.size());
    for (std::size_t j = 0; j < n; ++j) valid[batch_index[j]] = answer[j];
    return valid;
  }

 private:
  std::shared_ptr<vamp_backend::VampBackend> backend_;
  std::function<State(const State&)> project_fn_;
  std::function<bool(const State&)> within_limits_fn_;
};

// The number of leading state values that are joint values for VAMP (-1:
// the whole state). The manipulation space keeps it as its move-group
// dimension.
int vampDofOf(const ManipulationActionSpace& space) { return space.move_group_dof_; }
#endif

std::shared_ptr<MotionValidator> makeManipulationValidator(
    const std::shared_ptr<ManipulationActionSpace>& space) {
  MotionFn motion_fn = [space](const State& a, const State& b) {
    return space->isStateToStateValid(a, b);
  };
#ifdef QEL_MANIP_WITH_VAMP
  if (space->vamp_backend_) {
    const int dof = vampDofOf(*space);
    auto project_fn = [dof](const State& s) {
      if (dof < 0 || static_cast<std::size_t>(dof) >= s.size()) return s;
      return State(s.begin(), s.begin() + dof);
    };
    auto within_limits_fn = [space](const State& joints) {
      return withinJointLimits(joints, space->joint_limits_);
    };
    return std::make_shared<VampBatchMotionValidator>(std::move(motion_fn), space->vamp_backend_,
                                                      std::move(project_fn),
                                                      std::move(within_limits_fn));
  }
#endif
  return std::make_shared<ActionSpaceMotionValidator>(std::move(motion_fn));
}

}  // namespace

std::shared_ptr<MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space) {
  if (!action_space) return nullptr;
  // The manipulation space first: the multi-graph space derives from it.
  if (auto manip = std::dynamic_pointer_cast<ManipulationActionSpace>(action_space)) {
    return makeManipulationValidator(manip);
  }
  // The edge action space (wPA*SE) gets its branch here when it joins the
  // build: its own transition test, and with a backend the VAMP batch
  // validator projecting to its joint-limit count (whole state in workspace).
  return nullptr;
}

}  // namespace trajectory_processing
}  // namespace qel
