/*
 * Cuts down the motions a batch sends to the inner validator by testing the midpoints of its long
 * motions first. Motions whose midpoint touches are refused at once, the others go on in a single
 * inner call, and the answers are put back in input order.
 */
#include "trajectory_processing/refuting_validator.h"

#include <stdexcept>
#include <utility>

#include "trajectory_processing/path_geometry.h"

namespace qel {
namespace trajectory_processing {

// The inner validator is kept by reference, so it must outlive this object.
RefutingValidator::RefutingValidator(const MotionValidator& inner, TouchingFn touching_fn,
                                     double samples_per_unit, double min_samples)
    : inner_(inner),
      touching_fn_(std::move(touching_fn)),
      samples_per_unit_(samples_per_unit),
      min_samples_(min_samples) {
  if (!touching_fn_)
    throw std::invalid_argument("RefutingValidator: the state test function is empty");
}

std::vector<bool> RefutingValidator::areMotionsValid(const std::vector<Motion>& motions) const {
  std::vector<State> midpoints;
  std::vector<std::size_t> tested;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    const auto& [a, b] = motions[i];
    // At 100 samples per unit and a minimum of 20, a motion of length 0.3 is tested and one of 0.1
    // is not; a NaN length is not tested either.
    if (!(stateDistance(a, b) * samples_per_unit_ > min_samples_)) continue;
    midpoints.push_back(interpolateState(a, b, 0.5));
    tested.push_back(i);
  }
  if (midpoints.empty()) return inner_.areMotionsValid(motions);
  const std::vector<bool> touching = touching_fn_(midpoints);
  // False also stands for motions that were not tested, so they go on to the inner validator.
  std::vector<bool> refuted(motions.size(), false);
  for (std::size_t j = 0; j < tested.size() && j < touching.size(); ++j)
    refuted[tested[j]] = touching[j];
  std::vector<Motion> walked;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    if (refuted[i]) continue;
    walked.push_back(motions[i]);
    owners.push_back(i);
  }
  std::vector<bool> valid(motions.size(), false);
  if (walked.empty()) return valid;
  const std::vector<bool> answers = inner_.areMotionsValid(walked);
  for (std::size_t j = 0; j < answers.size() && j < owners.size(); ++j)
    valid[owners[j]] = answers[j];
  return valid;
}

}  // namespace trajectory_processing
}  // namespace qel
