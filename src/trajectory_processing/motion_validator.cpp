/*
 * Supplies the default batch answers of a validator, and a version that hands batches to a single
 * function. The defaults chain through virtual calls: isRefusedMotionValid asks firstValidMotion,
 * which like allMotionsValid asks areMotionsValid, which asks isMotionValid for each motion.
 * Overriding areMotionsValid alone therefore changes what the inherited batch methods answer too.
 */
#include "trajectory_processing/motion_validator.h"

#include <stdexcept>
#include <string>

namespace qel {
namespace trajectory_processing {

MotionValidator::~MotionValidator() = default;

std::vector<bool> MotionValidator::areMotionsValid(const std::vector<Motion>& motions) const {
  std::vector<bool> valid;
  valid.reserve(motions.size());
  for (const auto& motion : motions) valid.push_back(isMotionValid(motion.first, motion.second));
  return valid;
}

std::size_t MotionValidator::firstValidMotion(const std::vector<Motion>& motions) const {
  // The whole batch is answered before the scan, so motions after the first valid one are checked
  // as well.
  const std::vector<bool> valid = areMotionsValid(motions);
  std::size_t k = 0;
  while (k < valid.size() && !valid[k]) ++k;
  // Answers {false, true, false} give 1; with no valid answer the result is motions.size(), even
  // if fewer answers came back.
  return k < valid.size() ? k : motions.size();
}

bool MotionValidator::isRefusedMotionValid(const State& start, const State& end) const {
  return firstValidMotion({{start, end}}) == 0;
}

// An empty list counts as all valid.
bool MotionValidator::allMotionsValid(const std::vector<Motion>& motions) const {
  for (const bool valid : areMotionsValid(motions))
    if (!valid) return false;
  return true;
}

VampBatchMotionValidator::VampBatchMotionValidator(MotionFn motion_fn, BatchFn batch_fn,
                                                   ProjectFn project_fn,
                                                   WithinLimitsFn within_limits_fn)
    : motion_fn_(std::move(motion_fn)),
      batch_fn_(std::move(batch_fn)),
      project_fn_(std::move(project_fn)),
      within_limits_fn_(std::move(within_limits_fn)) {
  // The members are tested, not the parameters, which were moved from above; with several empty,
  // the first in this order is named.
  const std::pair<bool, const char*> given[] = {{static_cast<bool>(motion_fn_), "motion"},
                                                {static_cast<bool>(batch_fn_), "batch"},
                                                {static_cast<bool>(project_fn_), "projection"},
                                                {static_cast<bool>(within_limits_fn_), "limit"}};
  for (const auto& [set, what] : given) {
    if (!set) {
      throw std::invalid_argument(std::string("VampBatchMotionValidator: the ") + what +
                                  " function is empty");
    }
  }
}

bool VampBatchMotionValidator::isMotionValid(const State& start, const State& end) const {
  return motion_fn_(start, end);
}

std::vector<bool> VampBatchMotionValidator::areMotionsValid(
    const std::vector<Motion>& motions) const {
  std::vector<bool> valid(motions.size(), false);
  std::vector<Motion> batch;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    State a = project_fn_(motions[i].first);
    State b = project_fn_(motions[i].second);
    // The limits see the projected states, so values the projection drops cannot refuse a motion.
    if (!within_limits_fn_(a) || !within_limits_fn_(b)) continue;
    batch.emplace_back(std::move(a), std::move(b));
    owners.push_back(i);
  }
  if (batch.empty()) return valid;
  const std::vector<bool> answers = batch_fn_(batch);
  // Puts answer j back at its motion's input index: if motion 0 of three was out of limits, owners
  // is {1, 2} and answer 0 lands in valid[1].
  for (std::size_t j = 0; j < answers.size() && j < owners.size(); ++j)
    valid[owners[j]] = answers[j];
  return valid;
}

}  // namespace trajectory_processing
}  // namespace qel
