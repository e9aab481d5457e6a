/*
 * Drops motions with an end outside the limits, asks the checker about the rest in one call, and
 * scatters its answers back to input positions through a parallel index list.
 */
#include "action_space/validity/motion_batch.h"

#include <algorithm>

namespace qel {
namespace {

using State = ValidityChecker::State;

// Value i inside pair i, for the pairs the vector has values for.
bool withinLimits(const std::vector<std::pair<double, double>>& limits, const State& q) {
  const std::size_t n = std::min(limits.size(), q.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The negated form also rejects NaN, which fails both comparisons; testing for q below or
    // above the limits would let it through.
    if (!(limits[i].first <= q[i] && q[i] <= limits[i].second)) return false;
  }
  return true;
}

State cut(const State& s, std::size_t width) {
  if (width >= s.size()) return s;
  return State(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(width));
}

}  // namespace

std::vector<bool> checkMotionsInOneBatch(ValidityChecker& checker,
                                         const std::vector<ValidityChecker::Motion>& motions,
                                         std::size_t width,
                                         const std::vector<std::pair<double, double>>& limits,
                                         const ValidityRequest& request) {
  // Starting from false keeps skipped motions invalid, along with those a short answer from the
  // checker leaves out.
  std::vector<bool> result(motions.size(), false);
  std::vector<ValidityChecker::Motion> batch;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    State a = cut(motions[i].first, width);
    State b = cut(motions[i].second, width);
    if (!withinLimits(limits, a) || !withinLimits(limits, b)) continue;
    batch.emplace_back(std::move(a), std::move(b));
    owners.push_back(i);
  }
  if (batch.empty()) return result;
  const std::vector<bool> valid = checker.areMotionsValid(batch, request);
  // If motion 1 of three was dropped, owners is {0, 2}, so valid[1] lands in result[2].
  for (std::size_t j = 0; j < valid.size() && j < owners.size(); ++j) result[owners[j]] = valid[j];
  return result;
}

}  // namespace qel
