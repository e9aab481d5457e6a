#pragma once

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
};

}  // namespace trajectory_processing
}  // namespace qel
