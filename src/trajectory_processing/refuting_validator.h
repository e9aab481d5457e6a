#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "trajectory_processing/motion_validator.h"

namespace qel {
namespace trajectory_processing {

// Answers as `inner` does, but first tests the midpoints of a batch's long
// motions with `touching_fn`, a quick state test under the rules of
// inner's own walk (a sphere backend's spheres, unconfirmed): a motion
// through a state its walk finds touching is one the walk refuses, so such
// a motion is refused without being walked. A lane of a state test costs
// what one sample of a walk does, so only motions of more than
// `min_samples` samples (`samples_per_unit` per unit of length) are tested;
// a shortcut's candidates, mostly refused, are such. Confirmations and
// single motions go to `inner` as they are.
class RefutingValidator : public MotionValidator {
 public:
  using TouchingFn = std::function<std::vector<bool>(const std::vector<State>&)>;

  // Throws std::invalid_argument for an empty `touching_fn`.
  RefutingValidator(const MotionValidator& inner, TouchingFn touching_fn, double samples_per_unit,
                    double min_samples);

  bool isMotionValid(const State& start, const State& end) const override {
    return inner_.isMotionValid(start, end);
  }
  // One call of touching_fn for the long motions' midpoints, then one call
  // of the inner validator for the motions it leaves.
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override;
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override {
    return inner_.firstValidMotion(motions);
  }
  bool isRefusedMotionValid(const State& start, const State& end) const override {
    return inner_.isRefusedMotionValid(start, end);
  }
  bool allMotionsValid(const std::vector<Motion>& motions) const override {
    return inner_.allMotionsValid(motions);
  }
  bool quickRefusalsMayBeFree() const override { return inner_.quickRefusalsMayBeFree(); }
  bool batchesMotions() const override { return inner_.batchesMotions(); }

 private:
  const MotionValidator& inner_;
  TouchingFn touching_fn_;
  double samples_per_unit_;
  double min_samples_;
};

}  // namespace trajectory_processing
}  // namespace qel
