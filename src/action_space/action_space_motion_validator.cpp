#include "action_space/action_space_motion_validator.h"

#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_edge_action_space.h"
#include "search/action_space.h"

namespace qel {
namespace {

using trajectory_processing::MotionValidator;

// Hands both questions to a space's own transition tests.
template <typename Space>
class ActionSpaceMotionValidator : public MotionValidator {
 public:
  explicit ActionSpaceMotionValidator(std::shared_ptr<Space> space) : space_(std::move(space)) {}

  bool isMotionValid(const State& start, const State& end) const override {
    return space_->isStateToStateValid(start, end);
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    return space_->areStateToStateValid(motions);
  }

 private:
  std::shared_ptr<Space> space_;
};

template <typename Space>
std::shared_ptr<MotionValidator> validatorOf(std::shared_ptr<Space> space) {
  return std::make_shared<ActionSpaceMotionValidator<Space>>(std::move(space));
}

}  // namespace

std::shared_ptr<MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space) {
  if (!action_space) return nullptr;
  // The manipulation space first: the multi-graph space derives from it.
  if (auto manip = std::dynamic_pointer_cast<ManipulationActionSpace>(action_space)) {
    return validatorOf(std::move(manip));
  }
  if (auto edge = std::dynamic_pointer_cast<ManipulationEdgeActionSpace>(action_space)) {
    return validatorOf(std::move(edge));
  }
  // Other action spaces have no motion test of their own to ask.
  return nullptr;
}

}  // namespace qel
