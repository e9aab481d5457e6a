#include "action_space/action_space_motion_validator.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/edge/manipulation_edge_action_space.h"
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
  // A sphere backend whose refusals are not being confirmed (post-processing
  // turns that off) still gives coal's answers to these two: the farthest
  // shortcut target coal allows, and whether a whole path holds.
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override {
    const std::vector<bool> quick = areMotionsValid(motions);
    std::size_t found = 0;
    while (found < quick.size() && !quick[found]) ++found;
    reconfirm(motions, quick, found, [&found](std::size_t k, bool valid) {
      if (valid) found = k;
      return valid;
    });
    return std::min(found, motions.size());
  }
  bool allMotionsValid(const std::vector<Motion>& motions) const override {
    // One at a time, as smoothing judged the motions it made: a batch
    // samples them apart and may refuse some of those at the margin.
    std::vector<bool> quick;
    quick.reserve(motions.size());
    for (const auto& [a, b] : motions) quick.push_back(space_->isStateToStateValid(a, b));
    if (std::all_of(quick.begin(), quick.end(), [](bool v) { return v; })) return true;
    bool all = true;
    const bool asked = reconfirm(motions, quick, quick.size(), [&all](std::size_t, bool valid) {
      all = valid;
      return !valid;
    });
    return asked && all;
  }

 private:
  // Asks again, with refusals confirmed, each motion before `end` that
  // `quick` refused, in order, until `answer(index, valid)` returns true.
  // False when there is nothing to confirm: no checker with a conservative
  // test, or one whose refusals are confirmed already.
  template <typename Answer>
  bool reconfirm(const std::vector<Motion>& motions, const std::vector<bool>& quick, std::size_t end,
                 Answer answer) const {
    ValidityChecker* checker = checkerOf(*space_);
    if (checker == nullptr || !checker->confirmsRefusalsOnRequest()) return false;
    if (checker->setRefusalsConfirmed(true)) return false;
    try {
      for (std::size_t k = 0; k < end && k < quick.size(); ++k) {
        if (!quick[k] && answer(k, space_->isStateToStateValid(motions[k].first, motions[k].second))) break;
      }
    } catch (...) {
      checker->setRefusalsConfirmed(false);
      throw;
    }
    checker->setRefusalsConfirmed(false);
    return true;
  }

  static ValidityChecker* checkerOf(ManipulationActionSpace& space) {
    return space.validity().validityChecker().get();
  }
  static ValidityChecker* checkerOf(ManipulationEdgeActionSpace&) { return nullptr; }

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
