#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "trajectory_processing/motion_validator.h"

namespace qel {
namespace trajectory_processing {

// Answers as `inner` does and remembers each answer for the motion it was
// given, so that a motion asked again costs no check: the rounds of
// post-processing ask again about the state pairs that smoothing left in
// place. Single motions, batched ones and confirmed ones are remembered
// apart, as a validator may answer them apart. For one post-processing
// call: the validator's world must not change while it is used.
class RememberingValidator : public MotionValidator {
 public:
  explicit RememberingValidator(const MotionValidator& inner) : inner_(inner) {}

  bool isMotionValid(const State& start, const State& end) const override;
  // One call of the inner validator for the motions not asked before, none
  // when there are none.
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override;
  // The first valid of areMotionsValid when the inner validator's
  // refusals stand; otherwise remembered for one motion (a shortcut's
  // question about its final state; one that a batch refused is only
  // confirmed, isRefusedMotionValid), and several go to the inner validator
  // as they are.
  std::size_t firstValidMotion(const std::vector<Motion>& motions) const override;
  bool allMotionsValid(const std::vector<Motion>& motions) const override {
    return inner_.allMotionsValid(motions);
  }
  bool quickRefusalsMayBeFree() const override { return inner_.quickRefusalsMayBeFree(); }
  bool batchesMotions() const override { return inner_.batchesMotions(); }

  // Whether the inner validator, asked about exactly this motion singly or
  // in a batch, called it valid; asks nothing. Confirmed answers are left
  // out: the pieces of a motion that only a confirmation found valid are
  // judged as the finished path's check judged them before.
  bool knownValid(const State& start, const State& end) const;

 private:
  // Answers by motion. A lookup hashes the two states where they stand and
  // compares them with the stored ones, copying nothing; only a new answer
  // stores its motion.
  class Answers {
   public:
    // 0 unknown, 1 refused, 2 valid.
    int find(const State& start, const State& end) const;
    void add(Motion motion, bool valid);

   private:
    static std::uint64_t hashOf(const State& start, const State& end);
    std::unordered_multimap<std::uint64_t, std::size_t> slots_;
    std::vector<Motion> motions_;
    std::vector<bool> valid_;
  };

  const MotionValidator& inner_;
  mutable Answers single_;
  mutable Answers batched_;
  mutable Answers confirmed_;
};

}  // namespace trajectory_processing
}  // namespace qel
