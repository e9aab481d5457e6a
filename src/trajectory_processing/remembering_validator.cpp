#include "trajectory_processing/remembering_validator.h"

#include <cstring>
#include <utility>

namespace qel {
namespace trajectory_processing {

std::uint64_t RememberingValidator::Answers::hashOf(const State& start, const State& end) {
  // FNV-1a over the bits of both states: equal motions are equal bit for
  // bit (the same doubles, copied), which is all that is looked up.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const State& s) {
    for (const double v : s) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    h = (h ^ s.size()) * 1099511628211ull;
  };
  mix(start);
  mix(end);
  // The multiplications carry low bits upwards only; fold the high ones
  // down for the table's buckets.
  return h ^ (h >> 29) ^ (h >> 47);
}

int RememberingValidator::Answers::find(const State& start, const State& end) const {
  const auto [first, last] = slots_.equal_range(hashOf(start, end));
  for (auto it = first; it != last; ++it) {
    const Motion& m = motions_[it->second];
    if (m.first == start && m.second == end) return valid_[it->second] ? 2 : 1;
  }
  return 0;
}

void RememberingValidator::Answers::add(Motion motion, bool valid) {
  slots_.emplace(hashOf(motion.first, motion.second), motions_.size());
  motions_.push_back(std::move(motion));
  valid_.push_back(valid);
}

bool RememberingValidator::knownValid(const State& start, const State& end) const {
  return batched_.find(start, end) == 2 || single_.find(start, end) == 2;
}

bool RememberingValidator::isMotionValid(const State& start, const State& end) const {
  const int found = single_.find(start, end);
  if (found != 0) return found == 2;
  const bool valid = inner_.isMotionValid(start, end);
  single_.add({start, end}, valid);
  return valid;
}

std::vector<bool> RememberingValidator::areMotionsValid(const std::vector<Motion>& motions) const {
  std::vector<bool> valid(motions.size(), false);
  std::vector<Motion> asked;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    const int found = batched_.find(motions[i].first, motions[i].second);
    if (found != 0) {
      valid[i] = found == 2;
    } else {
      asked.push_back(motions[i]);
      owners.push_back(i);
    }
  }
  if (asked.empty()) return valid;
  const std::vector<bool> answers = inner_.areMotionsValid(asked);
  for (std::size_t j = 0; j < answers.size() && j < owners.size(); ++j) {
    valid[owners[j]] = answers[j];
    batched_.add(std::move(asked[j]), answers[j]);
  }
  return valid;
}

std::size_t RememberingValidator::firstValidMotion(const std::vector<Motion>& motions) const {
  // Refusals that stand as given leave nothing to confirm: the first valid
  // of the batch's answers.
  if (!inner_.quickRefusalsMayBeFree()) {
    const std::vector<bool> valid = areMotionsValid(motions);
    std::size_t k = 0;
    while (k < valid.size() && !valid[k]) ++k;
    return k;
  }
  if (motions.size() != 1) return inner_.firstValidMotion(motions);
  const Motion& motion = motions.front();
  const int found = confirmed_.find(motion.first, motion.second);
  if (found != 0) return found == 2 ? 0 : 1;
  // A shortcut asks to confirm the final state after its batch refused it:
  // only the confirmation is left to ask.
  const int quick = batched_.find(motion.first, motion.second);
  const bool valid = quick == 1 ? inner_.isRefusedMotionValid(motion.first, motion.second)
                                : inner_.firstValidMotion(motions) == 0;
  confirmed_.add(motion, valid);
  return valid ? 0 : 1;
}

}  // namespace trajectory_processing
}  // namespace qel
