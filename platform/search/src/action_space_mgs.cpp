/*
 * Provides base behaviour for an action space, chiefly a deterministic sampler of valid states
 * around the midpoint between start and goal. generateRandomState walks through a prepared table
 * of directions and widens it when a whole pass finds nothing valid. The remaining methods give
 * neutral answers or forward to the general ones.
 */
#include "search/action_space_mgs.h"

#include <cmath>
#include <stdexcept>

namespace qel {
namespace {

constexpr int kDirections = 1000;
constexpr int kPasses = 9;

}  // namespace

ActionSpaceMGS::~ActionSpaceMGS() = default;

// With no steps, generateRandomState throws for any non-empty start, so sampling needs an override
// that returns one step per dimension.
std::vector<double> ActionSpaceMGS::randomStateSteps() const { return {}; }

void ActionSpaceMGS::buildDirections() {
  // A Fibonacci sphere: directions spread evenly without a random source.
  random_directions_.resize(kDirections);
  const double golden = 1.618033988749895;
  for (int i = 0; i < kDirections; ++i) {
    // Each direction turns by the golden ratio's fraction of a circle while z falls evenly from 1
    // at i = 0 to -1 at i = 999. For i = 1 the fraction is 0.618 and z is about 0.998.
    const double f = i / golden;
    const double angle = 2.0 * M_PI * (f - std::floor(f));
    const double z = 1.0 - 2.0 * i / (kDirections - 1.0);
    // Clamped because rounding could push the value slightly below zero and make the root NaN.
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    random_directions_[i] = {direction_scale_ * r * std::cos(angle),
                             direction_scale_ * r * std::sin(angle), direction_scale_ * z};
  }
  built_scale_ = direction_scale_;
}

bool ActionSpaceMGS::generateRandomState(const State& start, const State& goal, double radius,
                                         State& out) {
  const std::vector<double> steps = randomStateSteps();
  if (steps.size() < start.size()) {
    throw std::runtime_error(
        "ActionSpaceMGS::generateRandomState: action_type_ with a discretization for every "
        "state dimension is required.");
  }
  if (goal.size() < start.size()) {
    throw std::invalid_argument("ActionSpaceMGS::generateRandomState: the goal has " +
                                std::to_string(goal.size()) + " values, the start " +
                                std::to_string(start.size()));
  }
  // The scale and the position in the table outlive a successful call, so the next call continues
  // with the following direction.
  if (random_directions_.empty() || built_scale_ != direction_scale_) buildDirections();
  out.assign(start.size(), 0.0);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int draw = 0; draw < kDirections; ++draw) {
      const auto& d = random_directions_[next_direction_];
      next_direction_ = (next_direction_ + 1) % kDirections;
      for (std::size_t k = 0; k < start.size(); ++k) {
        const double m = start[k] + 0.5 * (goal[k] - start[k]);
        // The first dimension uses the full radius, the others half of it, and d repeats every
        // three dimensions. With start 0, goal 2, radius 1 and d[0] = 0.5, v is 1.5; a step of 0.4
        // then snaps it to 1.6.
        const double v = k == 0 ? m + radius * d[0] : m + 0.5 * radius * d[k % 3];
        // A step of zero or less leaves that dimension unsnapped.
        out[k] = steps[k] > 0.0 ? steps[k] * std::round(v / steps[k]) : v;
      }
      if (isStateValid(out)) return true;
    }
    // Starting from scale 1, the second pass uses 1.5 and the ninth about 25.6.
    direction_scale_ *= 1.5;
    buildDirections();
    next_direction_ = 0;
  }
  // After total failure the scale returns to 1, so the next call does not start from the widened
  // table.
  direction_scale_ = 1.0;
  buildDirections();
  next_direction_ = 0;
  return false;
}

void ActionSpaceMGS::prepareRoots(const State&, const State&) {}

int ActionSpaceMGS::goalConfigurations(const State&, const std::shared_ptr<Condition>&, int,
                                       std::vector<State>&) {
  return 0;
}

int ActionSpaceMGS::rootAvailability() { return 0; }

bool ActionSpaceMGS::generateRootNear(const State& start, const State& goal, const State&,
                                      State& out) {
  // With radius 0 each draw is the snapped midpoint itself, so the directions make no difference.
  return generateRandomState(start, goal, 0.0, out);
}

bool ActionSpaceMGS::getSuccessorsLazy(int state_id, std::vector<std::vector<int>>& seqs_state_ids,
                                       std::vector<std::vector<double>>& seqs_transition_costs) {
  return getSuccessors(state_id, seqs_state_ids, seqs_transition_costs);
}

bool ActionSpaceMGS::isEdgeValid(const std::vector<int>&, int& first_invalid) {
  // Matches getSuccessorsLazy above, which defers no checks: -1 reports that no part of the
  // sequence is invalid.
  first_invalid = -1;
  return true;
}

}  // namespace qel
