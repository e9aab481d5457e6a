/*
 * Supplies the defaults of the checker interface, so that a backend has to write only the plain
 * state and motion tests, cloneFor and backendName. Batches loop over the single queries, and
 * queries with a request drop it and call the plain virtual forms, so a backend's own override of
 * those still takes effect.
 */
#include "action_space/validity/validity_checker.h"

#include <stdexcept>

namespace qel {

ValidityChecker::~ValidityChecker() = default;

std::optional<std::pair<std::string, std::string>> ValidityChecker::findContact(
    const State& joints) {
  if (isStateValid(joints)) return std::nullopt;
  // A pair of empty names still means contact, so callers must test the optional, not the strings.
  return std::make_pair(std::string(), std::string());
}

std::vector<bool> ValidityChecker::areStatesValid(const std::vector<State>& states) {
  std::vector<bool> valid;
  valid.reserve(states.size());
  for (const State& state : states) valid.push_back(isStateValid(state));
  return valid;
}

std::vector<bool> ValidityChecker::areMotionsValid(const std::vector<Motion>& motions) {
  std::vector<bool> valid;
  valid.reserve(motions.size());
  for (const Motion& motion : motions) valid.push_back(isMotionValid(motion.first, motion.second));
  return valid;
}

bool ValidityChecker::isStateValid(const State& joints, const ValidityRequest&) {
  return isStateValid(joints);
}

bool ValidityChecker::isMotionValid(const State& from, const State& to, const ValidityRequest&) {
  return isMotionValid(from, to);
}

std::vector<bool> ValidityChecker::areMotionsValid(const std::vector<Motion>& motions,
                                                   const ValidityRequest&) {
  return areMotionsValid(motions);
}

Eigen::Matrix4d ValidityChecker::endEffectorPose(const State&) const {
  throw std::logic_error("ValidityChecker::endEffectorPose: the '" + backendName() +
                         "' checker has no kinematics of its own.");
}

}  // namespace qel
