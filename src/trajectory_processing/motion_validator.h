#pragma once

#include <cstddef>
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
  // Whether every motion is valid; such a validator confirms its refusals.
  virtual bool allMotionsValid(const std::vector<Motion>& motions) const;
};

}  // namespace trajectory_processing
}  // namespace qel
