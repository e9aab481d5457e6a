#pragma once

#include <climits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "search/constraints/constraint.h"
#include "search/constraints/constraints_context.h"

namespace qel {

// The constraints on one agent, in the order they were added, and the shared
// context. Created empty with an empty context.
class ConstraintsCollective {
 public:
  // Last constraint time of a collective without any timed constraint: no
  // state time reaches it, so nothing collapses.
  static constexpr int kNoConstraintTime = INT_MAX;

  ConstraintsCollective();
  virtual ~ConstraintsCollective() = default;

  const std::vector<std::shared_ptr<Constraint>>& getConstraints() const { return constraints_; }
  // Throws std::invalid_argument for a null constraint (nothing is added).
  void addConstraint(std::shared_ptr<Constraint> constraint);
  void addConstraints(const std::vector<std::shared_ptr<Constraint>>& constraints);
  void setConstraints(const std::vector<std::shared_ptr<Constraint>>& constraints);
  void clearConstraints();

  std::shared_ptr<ConstraintsContext> getConstraintsContext() const { return context_; }
  void setConstraintsContext(std::shared_ptr<ConstraintsContext> context);

  // Largest last time step over the constraints that have one (times of -1,
  // "every step", do not count); kNoConstraintTime when there is none. States
  // at or beyond it may be collapsed by the timed registries, so an empty
  // collective must never yield a small value: single-arm states are not timed
  // and their last joint value would otherwise be read as a time.
  int getLastConstraintTime() const { return last_constraint_time_; }

  // Safe intervals of a timed state's joint part (all values but the last):
  // the maximal (first, last) time ranges not blocked by a vertex or partial
  // vertex constraint at those joint values, the last one open (INT_MAX).
  // Constraints that need collision checks (spheres, priorities, avoidance)
  // are not considered here. Results are cached until the constraints change.
  void getOrCreateSafeIntervals(const std::vector<double>& state,
                                std::vector<std::pair<int, int>>& intervals);

 private:
  void updateLastConstraintTime();

  std::vector<std::shared_ptr<Constraint>> constraints_;
  std::shared_ptr<ConstraintsContext> context_;
  int last_constraint_time_ = kNoConstraintTime;
  std::map<std::vector<double>, std::vector<std::pair<int, int>>> safe_intervals_;
};

}  // namespace qel
