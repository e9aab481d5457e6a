#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace qel {
namespace trajectory_processing {

// Answers whether straight joint-space motions are valid, under the same
// rules as the search that produced the path.
class MotionValidator {
 public:
  using State = std::vector<double>;
  using Motion = std::pair<State, State>;

  virtual ~MotionValidator();

  virtual bool isMotionValid(const State& start, const State& end) const = 0;
  // One entry per motion, in input order. Backends that can check many
  // motions in one call override this; the default asks one at a time.
  virtual std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const;
  // The index of the first valid motion, motions.size() when none is. A
  // validator whose batched refusals may be conservative confirms only the
  // refusals before the first motion it finds valid.
  virtual std::size_t firstValidMotion(const std::vector<Motion>& motions) const;
  // Whether a motion that areMotionsValid refused is valid after all, as
  // firstValidMotion would answer for it alone: a validator that confirms
  // its refusals asks only the confirmation, not the quick check again.
  virtual bool isRefusedMotionValid(const State& start, const State& end) const;
  // Whether every motion is valid; such a validator confirms its refusals.
  virtual bool allMotionsValid(const std::vector<Motion>& motions) const;
  // Whether isMotionValid and areMotionsValid may refuse a free motion
  // (a conservative quick test whose refusals are not being confirmed);
  // firstValidMotion and allMotionsValid confirm them.
  virtual bool quickRefusalsMayBeFree() const { return false; }
  // Whether areMotionsValid checks several motions for about the cost of
  // one (a vectorised backend), so that asking two at once pays.
  virtual bool batchesMotions() const { return false; }
};

// A validator over a checker that takes many motions in one call, as the
// VAMP backend does. One motion goes to `motion_fn`. A batch goes to
// `batch_fn` at once, each state first cut to the joints the checker takes
// (`project_fn`); a motion with an end outside the joint limits
// (`within_limits_fn` false) is invalid without reaching the checker, so it
// neither costs nor counts a check there.
class VampBatchMotionValidator : public MotionValidator {
 public:
  using MotionFn = std::function<bool(const State&, const State&)>;
  using BatchFn = std::function<std::vector<bool>(const std::vector<Motion>&)>;
  using ProjectFn = std::function<State(const State&)>;
  using WithinLimitsFn = std::function<bool(const State&)>;

  // Throws std::invalid_argument naming the function that is empty.
  VampBatchMotionValidator(MotionFn motion_fn, BatchFn batch_fn, ProjectFn project_fn,
                           WithinLimitsFn within_limits_fn);

  bool isMotionValid(const State& start, const State& end) const override;
  // One call of `batch_fn` for the motions inside the limits, none when
  // there are none.
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) const override;

 private:
  MotionFn motion_fn_;
  BatchFn batch_fn_;
  ProjectFn project_fn_;
  WithinLimitsFn within_limits_fn_;
};

}  // namespace trajectory_processing
}  // namespace qel
