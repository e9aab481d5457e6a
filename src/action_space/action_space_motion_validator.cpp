#include "action_space/action_space_motion_validator.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "action_space/motion_testing_space.h"
#include "action_space/validity/validity_checker.h"
#include "search/action_space.h"

namespace qel {
namespace {

using trajectory_processing::MotionValidator;

// Hands both questions to a space's own motion tests, under one request.
class ActionSpaceMotionValidator : public MotionValidator {
 public:
  ActionSpaceMotionValidator(std::shared_ptr<ActionSpace> owner, MotionTestingSpace& space,
                             const ValidityRequest& request)
      : owner_(std::move(owner)), space_(space), request_(request) {}

  bool isMotionValid(const State& start, const State& end) const override {
    return space_.isMotionValid(start, end, request_);
  }
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override {
    return space_.areMotionsValid(motions, request_);
  }
  // A sphere backend whose refusals are not confirmed (post-processing asks
  // so) still gives coal's answers to these two: the farthest shortcut
  // target coal allows, and whether a whole path holds.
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
  // Only the confirmation: the quick check refused it already.
  bool isRefusedMotionValid(const State& start, const State& end) const override {
    bool valid = false;
    reconfirm({{start, end}}, {false}, 1, [&valid](std::size_t, bool v) {
      valid = v;
      return true;
    });
    return valid;
  }
  bool quickRefusalsMayBeFree() const override {
    const ValidityChecker* checker = space_.refusalConfirmingChecker();
    if (checker == nullptr || !checker->confirmsRefusalsOnRequest()) return false;
    return !request_.confirm_refusals.value_or(checker->refusalsConfirmedByDefault());
  }
  bool batchesMotions() const override {
    const ValidityChecker* checker = space_.refusalConfirmingChecker();
    return checker != nullptr && checker->batchesMotions();
  }
  bool allMotionsValid(const std::vector<Motion>& motions) const override {
    // One at a time, as smoothing judged the motions it made: a batch
    // samples them apart and may refuse some of those at the margin.
    std::vector<bool> quick;
    quick.reserve(motions.size());
    for (const auto& [a, b] : motions) quick.push_back(isMotionValid(a, b));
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
  bool reconfirm(const std::vector<Motion>& motions, const std::vector<bool>& quick,
                 std::size_t end, Answer answer) const {
    const ValidityChecker* checker = space_.refusalConfirmingChecker();
    if (checker == nullptr || !checker->confirmsRefusalsOnRequest()) return false;
    if (request_.confirm_refusals.value_or(checker->refusalsConfirmedByDefault())) return false;
    ValidityRequest confirming = request_;
    confirming.confirm_refusals = true;
    for (std::size_t k = 0; k < end && k < quick.size(); ++k) {
      if (quick[k]) continue;
      if (answer(k, space_.isMotionValid(motions[k].first, motions[k].second, confirming))) break;
    }
    return true;
  }

  std::shared_ptr<ActionSpace> owner_;  // keeps space_ alive
  MotionTestingSpace& space_;
  ValidityRequest request_;
};

}  // namespace

std::shared_ptr<MotionValidator> makeActionSpaceValidator(
    const std::shared_ptr<ActionSpace>& action_space, const ValidityRequest& request) {
  // A space without motion tests of its own has nothing to ask.
  auto* tests = dynamic_cast<MotionTestingSpace*>(action_space.get());
  if (tests == nullptr) return nullptr;
  return std::make_shared<ActionSpaceMotionValidator>(action_space, *tests, request);
}

}  // namespace qel
