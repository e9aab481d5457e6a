/*
 * Holds a list of constraints and derives from it the time intervals in which a joint state is
 * free of vertex and partial-vertex constraints. The methods that change the list finish with
 * updateLastConstraintTime, which recomputes the latest constrained time and drops the cached
 * intervals. Interval queries refill that cache on demand, keyed by the state without its last
 * element, the time.
 */
#include "search/constraints/constraints_collective.h"

#include <algorithm>
#include <stdexcept>

#include "search/constraints/partial_vertex_constraint.h"
#include "search/constraints/vertex_constraint.h"

namespace qel {

ConstraintsCollective::ConstraintsCollective() : context_(std::make_shared<ConstraintsContext>()) {}

void ConstraintsCollective::addConstraint(std::shared_ptr<Constraint> constraint) {
  if (!constraint) {
    throw std::invalid_argument("ConstraintsCollective::addConstraint: constraint is null");
  }
  constraints_.push_back(std::move(constraint));
  updateLastConstraintTime();
}

void ConstraintsCollective::addConstraints(
    const std::vector<std::shared_ptr<Constraint>>& constraints) {
  // Checking every entry before inserting means a null throws with the list unchanged.
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (!constraints[i]) {
      throw std::invalid_argument("ConstraintsCollective::addConstraints: constraint " +
                                  std::to_string(i) + " is null");
    }
  }
  constraints_.insert(constraints_.end(), constraints.begin(), constraints.end());
  updateLastConstraintTime();
}

void ConstraintsCollective::setConstraints(
    const std::vector<std::shared_ptr<Constraint>>& constraints) {
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (!constraints[i]) {
      throw std::invalid_argument("ConstraintsCollective::setConstraints: constraint " +
                                  std::to_string(i) + " is null");
    }
  }
  constraints_ = constraints;
  updateLastConstraintTime();
}

void ConstraintsCollective::clearConstraints() {
  constraints_.clear();
  updateLastConstraintTime();
}

void ConstraintsCollective::setConstraintsContext(std::shared_ptr<ConstraintsContext> context) {
  if (!context) {
    throw std::invalid_argument("ConstraintsCollective::setConstraintsContext: context is null");
  }
  context_ = std::move(context);
}

void ConstraintsCollective::updateLastConstraintTime() {
  // Both interval ends count, so (5, -1) gives 5. With no constraints, or only negative times,
  // last stays -1 and is stored as kNoConstraintTime.
  int last = -1;
  for (const auto& c : constraints_) {
    const auto interval = c->getTimeInterval();
    last = std::max({last, interval.first, interval.second});
  }
  last_constraint_time_ = last < 0 ? kNoConstraintTime : last;
  safe_intervals_.clear();
}

void ConstraintsCollective::getOrCreateSafeIntervals(const std::vector<double>& state,
                                                     std::vector<std::pair<int, int>>& intervals) {
  // Drops the trailing time; an empty state gives an empty key instead of stepping back from
  // end().
  std::vector<double> joints(state.begin(), state.empty() ? state.end() : state.end() - 1);
  auto cached = safe_intervals_.find(joints);
  if (cached != safe_intervals_.end()) {
    intervals = cached->second;
    return;
  }

  std::vector<int> blocked;
  for (const auto& c : constraints_) {
    if (c->type == ConstraintType::VERTEX) {
      const auto* v = dynamic_cast<const VertexConstraint*>(c.get());
      // The size test must come first: it keeps std::equal from reading past the end of v->state.
      if (v != nullptr && v->state.size() == state.size() &&
          std::equal(joints.begin(), joints.end(), v->state.begin())) {
        blocked.push_back(v->getTimeInterval().first);
      }
    } else if (c->type == ConstraintType::PARTIAL_VERTEX) {
      const auto* v = dynamic_cast<const PartialVertexConstraint*>(c.get());
      if (v == nullptr) continue;
      bool match = true;
      const std::size_t n = std::min({joints.size(), v->state.size(), v->mask.size()});
      for (std::size_t i = 0; i < n && match; ++i) {
        // Joints compare exactly, without tolerance; unmasked joints match any value.
        if (v->mask[i] && !(v->state[i] == joints[i])) match = false;
      }
      if (match) blocked.push_back(v->getTimeInterval().first);
    }
  }
  std::sort(blocked.begin(), blocked.end());

  std::vector<std::pair<int, int>> result;
  int begin = 0;
  for (int t : blocked) {
    // Skips duplicates and negative times. Blocked times {3, 3, 5} give [0, 2], [4, 4] and [6,
    // INT_MAX].
    if (t < begin) continue;
    if (t > begin) result.emplace_back(begin, t - 1);
    begin = t + 1;
  }
  result.emplace_back(begin, INT_MAX);
  // The cache takes a copy of result, so this must precede the move into intervals.
  safe_intervals_.emplace(std::move(joints), result);
  intervals = std::move(result);
}

}  // namespace qel
