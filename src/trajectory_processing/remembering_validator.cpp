#include "trajectory_processing/remembering_validator.h"

#include <cstdint>
#include <cstring>

namespace qel {
namespace trajectory_processing {

std::size_t RememberingValidator::MotionHash::operator()(const Motion& motion) const {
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
  mix(motion.first);
  mix(motion.second);
  return static_cast<std::size_t>(h);
}

bool RememberingValidator::isMotionValid(const State& start, const State& end) const {
  Motion motion{start, end};
  const auto found = single_.find(motion);
  if (found != single_.end()) return found->second;
  const bool valid = inner_.isMotionValid(start, end);
  single_.emplace(std::move(motion), valid);
  return valid;
}

std::vector<bool> RememberingValidator::areMotionsValid(const std::vector<Motion>& motions) const {
  std::vector<bool> valid(motions.size(), false);
  std::vector<Motion> asked;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < motions.size(); ++i) {
    const auto found = batched_.find(motions[i]);
    if (found != batched_.end()) {
      valid[i] = found->second;
    } else {
      asked.push_back(motions[i]);
      owners.push_back(i);
    }
  }
  if (asked.empty()) return valid;
  const std::vector<bool> answers = inner_.areMotionsValid(asked);
  for (std::size_t j = 0; j < answers.size() && j < owners.size(); ++j) {
    valid[owners[j]] = answers[j];
    batched_.emplace(std::move(asked[j]), answers[j]);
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
  const auto found = confirmed_.find(motions.front());
  if (found != confirmed_.end()) return found->second ? 0 : 1;
  const bool valid = inner_.firstValidMotion(motions) == 0;
  confirmed_.emplace(motions.front(), valid);
  return valid ? 0 : 1;
}

}  // namespace trajectory_processing
}  // namespace qel
