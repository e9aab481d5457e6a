#include "trajectory_processing/action_space_motion_validator.h"

#include <functional>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "search/action_space.h"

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

 private:
  // Captures the action space by shared pointer, so the space outlives us.
  MotionFn motion_fn_;
};

std::shared_ptr<MotionValidator> makeManipulationValidator(
    const std::shared_ptr<ManipulationActionSpace>& space) {
  MotionFn motion_fn = [space](const State& a, const State& b) {
    return space->isStateToStateValid(a, b);
  };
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
  // Other action spaces have no motion test of their own to ask.
  return nullptr;
}

}  // namespace trajectory_processing
}  // namespace qel
