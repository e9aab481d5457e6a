/*
 * Stores transition experiences in a hash table keyed by the parent and child state values, with
 * the hashes that table needs. Lookup compares the values exactly, so a state that differs by
 * rounding alone is not found.
 */
#include "search/experiences/experiences_collective.h"

#include <cstdint>
#include <stdexcept>

#include "search/common/state_hash.h"

namespace qel {

std::size_t StateVectorHash::operator()(const std::vector<double>& v) const {
  return static_cast<std::size_t>(hashStateValues(0, v));
}

std::size_t StatePairHash::operator()(
    const std::pair<std::vector<double>, std::vector<double>>& p) const {
  // The parent's length keeps ([a], [b, c]) apart from ([a, b], [c]).
  std::uint64_t seed = hashStateValues(0, p.first);
  seed = mixStateHash(seed + 0x9e3779b9ULL + p.first.size());
  return static_cast<std::size_t>(hashStateValues(seed, p.second));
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
  auto it = transition_experiences_.find(StatePair(parent, child));
  // An unknown transition gives null, which callers must check; null is never stored, so it has no
  // other meaning.
  return it == transition_experiences_.end() ? nullptr : it->second;
}

}  // namespace qel
