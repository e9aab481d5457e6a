#pragma once

#include <vector>

namespace qel {

// A condition that can name one state satisfying it (a joint goal).
class ConditionRepresentativeStateMixin {
 public:
  virtual ~ConditionRepresentativeStateMixin() = default;
  virtual std::vector<double> getRepresentativeState() const = 0;
  virtual void setRepresentativeState(const std::vector<double>& state) = 0;
};

}  // namespace qel
