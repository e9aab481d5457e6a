/*
 * Keeps transition experiences in a hash map keyed by parent and child state together, and
 * supplies the hashes for single states and for state pairs. Both hashes fold the values one by
 * one into a running seed, so the order of the joints counts.
 */
#include "action_space/experiences_collective.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qel {
namespace {

inline std::uint64_t mix(std::uint64_t x) {
  const std::uint64_t m = 0xe9846af9b1a615dULL;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 28;
  return x;
}

inline std::uint64_t hashInto(std::uint64_t seed, const std::vector<double>& v) {
  for (double d : v) {
    // The two zeros compare equal, and keys that compare equal must hash equally or a lookup would
    // miss.
    const double canonical = d + 0.0;  // -0.0 hashes like 0.0
    std::uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    seed = mix(seed + 0x9e3779b9ULL + bits);
  }
  return seed;
}

}  // namespace

std::size_t StateVectorHash::operator()(const std::vector<double>& v) const {
  return static_cast<std::size_t>(hashInto(0, v));
}

std::size_t StatePairHash::operator()(
    const std::pair<std::vector<double>, std::vector<double>>& p) const {
  // The parent's length keeps ([a], [b, c]) apart from ([a, b], [c]).
  std::uint64_t seed = hashInto(0, p.first);
  seed = mix(seed + 0x9e3779b9ULL + p.first.size());
  return static_cast<std::size_t>(hashInto(seed, p.second));
}

void ExperiencesCollective::addTransitionExperience(
    const std::shared_ptr<TransitionExperience>& experience) {
  if (!experience) {
    throw std::invalid_argument("addTransitionExperience: the experience is null.");
  }
  // A second experience for the same pair replaces the first.
  transition_experiences_[StatePair(experience->parent_state, experience->child_state)] =
      experience;
}

std::shared_ptr<TransitionExperience> ExperiencesCollective::getTransitionExperience(
    const std::vector<double>& parent, const std::vector<double>& child) const {
  // A pair without an entry yields null, so callers must test the result.
  auto it = transition_experiences_.find(StatePair(parent, child));
  return it == transition_experiences_.end() ? nullptr : it->second;
}

}  // namespace qel
