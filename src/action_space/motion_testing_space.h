#pragma once

#include <utility>
#include <vector>

namespace qel {

class ValidityChecker;
struct ValidityRequest;

// What a search space offers the validators of planned paths: its own test
// of straight motions between states, one at a time and many at once, each
// answered under the caller's request.
class MotionTestingSpace {
 public:
  virtual ~MotionTestingSpace() = default;

  virtual bool isMotionValid(const std::vector<double>& from, const std::vector<double>& to,
                             const ValidityRequest& request) = 0;
  virtual std::vector<bool> areMotionsValid(
      const std::vector<std::pair<std::vector<double>, std::vector<double>>>& motions,
      const ValidityRequest& request) = 0;
  // The checker whose refusals a request may ask to be confirmed; null when
  // the tests' refusals stand as given.
  virtual const ValidityChecker* refusalConfirmingChecker() const { return nullptr; }
};

}  // namespace qel
