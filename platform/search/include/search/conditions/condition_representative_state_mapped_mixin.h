#pragma once

#include <vector>

namespace qel {

// A condition that names one mapped state satisfying it, for configuration
// space planning the end-effector pose [x, y, z, roll, pitch, yaw].
class ConditionRepresentativeStateMappedMixin {
 public:
  virtual ~ConditionRepresentativeStateMappedMixin() = default;
  virtual std::vector<double> getRepresentativeStateMapped() const = 0;
  virtual void setRepresentativeStateMapped(const std::vector<double>& state_mapped) = 0;
};

}  // namespace qel
