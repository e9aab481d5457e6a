#pragma once

#include <vector>

namespace qel {

/// Source of the motion primitives an action space applies to its states.
/// Concrete types read their primitives lazily, so the queries are not const.
class ActionType {
 public:
  ActionType() = default;
  ActionType(const ActionType&) = default;
  ActionType& operator=(const ActionType&) = default;
  virtual ~ActionType() = default;

  /// The end offset of every primitive; only for single-step primitives.
  virtual std::vector<std::vector<double>> getPrimActions() = 0;
  /// Every primitive as a waypoint list, with one cost per waypoint.
  virtual void getPrimActionSequences(std::vector<std::vector<std::vector<double>>>& sequences,
                                      std::vector<std::vector<double>>& costs) = 0;
  virtual void setStateDiscretization(const std::vector<double>& discretization) = 0;

  /// One step per state dimension (a trailing time value included).
  std::vector<double> state_discretization_;
};

}  // namespace qel
