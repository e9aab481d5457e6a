#pragma once

#include <utility>
#include <vector>

namespace qel {

class ValidityChecker;

// What a search space offers the validators of planned paths: its own test
// of straight motions between states, one at a time and many at once.
class MotionTestingSpace {
 public:
  virtual ~MotionTestingSpace() = default;

  virtual bool isMotionValid(const std::vector<double>& from, const std::vector<double>& to) = 0;
  virtual std::vector<bool> areMotionsValid(
      const std::vector<std::pair<std::vector<double>, std::vector<double>>>& motions) = 0;
  // The checker that may be asked to confirm the refusals of the tests
  // above; null when their refusals stand as given.
  virtual ValidityChecker* refusalConfirmingChecker() { return nullptr; }
};

}  // namespace qel
