/*
 * Turns a goal pose into arm configurations by running numerical inverse kinematics (IK) from many
 * seeds. goalConfigurations works through the seeds one after another in the arm's own world and
 * returns the valid, distinct solutions nearest to the start. computeFreshSnapGoals prepares its
 * seeds on the calling thread, solves them in parallel on the expansion pool with one world per
 * slot, and gathers the results afterwards. tryIK is the single-seed variant that also rounds to
 * the state grid. Random seeds come from generators with computed or constant seeds, so equal
 * inputs and counters repeat the same draws.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>

#include <Eigen/Geometry>

#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "common/console.h"
#include "kinematics/pin_model.h"
#include "kinematics/utils.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

// Attempt 0 uses the start itself, attempts 1 to 40 perturb it, and up to 359 more draw across the
// joint limits.
constexpr int kGoalTries = 400;
constexpr double kDistinctTolerance = 0.001;

// Uniform in [-1, 1) from two 32-bit draws.
double signedDraw(std::mt19937& rng) {
  // Two separate statements fix the order of the draws; inside one expression the compiler could
  // call rng in either order and change the sequence.
  const double a = static_cast<double>(rng());
  const double b = static_cast<double>(rng());
  return -1.0 + 2.0 * ((a + b * 4294967296.0) * 5.421010862427522e-20);
}

double clampTo(double v, const std::pair<double, double>& limits) {
  return std::min(std::max(v, limits.first), limits.second);
}

}  // namespace

bool ManipulationMGSActionSpace::inverseKinematicsIn(PlanningWorldTpl<double>& world,
                                                     const std::vector<double>& target,
                                                     const StateType& seed, StateType& out) {
  const ManipulationSettings& settings = arm().settings();
  return arm().inverseKinematicsIn(world, target, seed, out, settings.ik_eps, settings.ik_max_iter,
                                   settings.ik_dt);
}

// Writes out only on success, so a caller can retry with the same variable after a failure.
bool ManipulationMGSActionSpace::tryIK(PrivateWorld& world, const std::vector<double>& target,
                                       const StateType& seed, StateType& out) {
  StateType q;
  if (!inverseKinematicsIn(*world.world, target, seed, q)) return false;
  wrapAnglesToLimits(q);
  const auto& steps = arm().manipulationType()->state_discretization_;
  // Rounding comes before the validity check so that the state checked is the state returned. With
  // a step of 0.05, 0.13 becomes 3 steps, or 0.15. Joints without a positive step keep their exact
  // value.
  for (std::size_t j = 0; j < std::min(q.size(), steps.size()); ++j) {
    if (steps[j] > 0.0) q[j] = steps[j] * std::round(q[j] / steps[j]);
  }
  if (!isStateValidIn(world, q)) return false;
  out = std::move(q);
  return true;
}

// Appends to out without clearing it and returns how many states were added. A null goal, a count
// below 1 or a goal without a representative pose gives 0 and leaves the counters alone.
int ManipulationMGSActionSpace::goalConfigurations(const StateType& start,
                                                   const std::shared_ptr<Condition>& goal,
                                                   int count, std::vector<StateType>& out) {
  if (!goal || count < 1) return 0;
  const auto mapped = goal->representativeStateMapped();
  if (!mapped) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<double>& target = *mapped;
  StateType seed0 = start;
  if (arm().moveGroupDof() >= 0 && static_cast<std::size_t>(arm().moveGroupDof()) < seed0.size()) {
    seed0.resize(static_cast<std::size_t>(arm().moveGroupDof()));
  }
  std::mt19937 rng(24737u);
  std::normal_distribution<double> normal(0.0, 1.0);
  // Collects more solutions than requested so that sorting by distance has a choice: a count of 1
  // gathers up to 8, a count of 3 up to 12.
  const std::size_t wanted = static_cast<std::size_t>(std::max(8, 4 * count));

  const auto articulation = arm().world()->getArticulation(arm().articulationName());
  const std::vector<std::string> types = articulation->getMoveGroupJointTypes();
  const bool mobile = types.size() >= 3 && utils::isPrismaticJointType(types[0]) &&
                      utils::isPrismaticJointType(types[1]);
  // The first two joint values of a mobile arm are compared with the goal below, so the goal is
  // moved from the world into the articulation's base frame.
  const Eigen::Vector3d goal_in_base =
      articulation->getBaseIsometry().inverse() * Eigen::Vector3d(target[0], target[1], target[2]);
  const double gx = goal_in_base.x(), gy = goal_in_base.y();

  struct Solution {
    double distance;
    StateType q;
  };
  std::vector<Solution> stored;
  int tries = 0, converged = 0;
  const std::size_t n = std::min(seed0.size(), arm().jointLimits().size());
  for (int t = 0; t < kGoalTries && stored.size() < wanted; ++t) {
    ++tries;
    StateType seed = seed0;
    // The spread grows with the attempt: 0.0125 at t = 1, 0.25 at t = 20 and 0.5 at t = 40, so
    // nearby solutions are looked for first.
    if (t >= 1 && t <= 40) {
      for (std::size_t j = 0; j < n; ++j) {
        seed[j] = clampTo(seed[j] + (0.5 * t / 40.0) * normal(rng), arm().jointLimits()[j]);
      }
    } else if (t > 40) {
      for (std::size_t j = 0; j < n; ++j) {
        const auto [lo, hi] = arm().jointLimits()[j];
        seed[j] = lo + (signedDraw(rng) + 1.0) / 2.0 * (hi - lo);
      }
      // A uniformly drawn base would often be out of reach. The first two joints are put on a ring
      // 0.4 to 1.2 from the goal, and the third is turned towards it using the clamped position,
      // with some noise.
      if (mobile && seed.size() > 2 && n > 2) {
        const double r = 0.4 + 0.8 * (signedDraw(rng) + 1.0) / 2.0;
        const double angle = utils::kPi * signedDraw(rng);
        seed[0] = clampTo(gx + r * std::cos(angle), arm().jointLimits()[0]);
        seed[1] = clampTo(gy + r * std::sin(angle), arm().jointLimits()[1]);
        seed[2] = clampTo(std::atan2(gy - seed[1], gx - seed[0]) + 0.5 * normal(rng),
                          arm().jointLimits()[2]);
      }
    }
    StateType q;
    // Allows at least 2000 iterations and passes 0.1 where inverseKinematicsIn passes ik_dt, since
    // seeds here can lie far from the goal.
    if (!arm().inverseKinematicsIn(*arm().world(), target, seed, q, arm().settings().ik_eps,
                                   std::max(arm().settings().ik_max_iter, 2000), 0.1)) {
      continue;
    }
    // Wrapping comes first so that validity, the duplicate test and the distance all judge the
    // values that are returned.
    wrapAnglesToLimits(q);
    ++converged;
    if (!isStateValid(q)) continue;
    bool distinct = true;
    for (const Solution& s : stored) {
      // Two solutions are duplicates when all their joints agree within the tolerance; one joint
      // further apart makes them distinct.
      bool close = s.q.size() == q.size();
      for (std::size_t j = 0; close && j < q.size(); ++j) {
        close = std::abs(s.q[j] - q[j]) <= kDistinctTolerance;
      }
      if (close) {
        distinct = false;
        break;
      }
    }
    if (!distinct) continue;
    // Squared distance from the original start, not from this attempt's seed. The root is not
    // needed because only the order matters.
    double d = 0.0;
    for (std::size_t j = 0; j < std::min(q.size(), seed0.size()); ++j) {
      d += (q[j] - seed0[j]) * (q[j] - seed0[j]);
    }
    stored.push_back(Solution{d, std::move(q)});
  }
  std::stable_sort(stored.begin(), stored.end(),
                   [](const Solution& a, const Solution& b) { return a.distance < b.distance; });
  const std::size_t returned = std::min(static_cast<std::size_t>(count), stored.size());
  for (std::size_t i = 0; i < returned; ++i) out.push_back(stored[i].q);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The valid count covers all stored solutions, which can exceed the number returned.
  arm().counters().goal_root_ik_time_ = seconds;
  arm().counters().goal_root_ik_attempts_ = tries;
  arm().counters().goal_root_ik_valid_ = static_cast<std::int32_t>(stored.size());
  if (std::getenv("QEL_DEBUG_GOAL_ROOTS") != nullptr) {
    console::info(std::cerr) << "[goalConfigurations] " << tries << " attempts, IK converged "
                             << converged << " times, " << stored.size()
                             << " valid distinct solutions, returning " << returned << " in "
                             << seconds << " s";
  }
  return static_cast<int>(returned);
}

// Returns the number of IK attempts, not of goals found; the caller sees the latter from the
// growth of goals_out. Solutions are appended without the wrapping, rounding and validity check
// that tryIK applies.
int ManipulationMGSActionSpace::computeFreshSnapGoals(const StateType& state,
                                                      const std::shared_ptr<Condition>& goal,
                                                      std::vector<StateType>& goals_out) {
  const auto mapped = representativeStateMappedOf(goal);
  if (!goal || snap_ik_seeds_ < 2 || !mapped) {
    return ManipulationActionSpace::computeFreshSnapGoals(state, goal, goals_out);
  }
  const std::vector<double>& target = *mapped;
  const std::size_t seeds_n = static_cast<std::size_t>(snap_ik_seeds_);
  std::vector<StateType> seeds(seeds_n, state);
  const auto attempts = static_cast<std::uint32_t>(arm().counters().snap_attempts_);
  // The attempt counter varies the seed between calls: 0 gives 1374496523 and 1 gives 1374496554.
  std::mt19937 rng(static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(attempts) * 31u + 1374496523u) % 4294967296u));
  const std::size_t n = std::min(state.size(), arm().jointLimits().size());
  for (std::size_t i = 1; i < seeds_n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto [lo, hi] = arm().jointLimits()[j];
      // Moves a joint by up to a quarter of its range. With limits -2 and 2, a value of 1.5 can
      // reach 2.5 and is clamped to 2. Seed 0 stays the unchanged state.
      seeds[i][j] = clampTo(state[j] + 0.25 * (hi - lo) * signedDraw(rng), arm().jointLimits()[j]);
    }
  }
  ensurePool();
  std::vector<StateType> solutions(seeds_n);
  // char instead of bool, because vector<bool> packs neighbours into shared words and the pool
  // threads write neighbouring entries at the same time.
  std::vector<char> solved(seeds_n, 0);
  expansion_pool_->parallelFor(seeds_n, [&](std::size_t i, int slot) {
    PrivateWorld& world = slotPlanningWorld(slot);
    solved[i] = inverseKinematicsIn(*world.world, target, seeds[i], solutions[i]) ? 1 : 0;
  });
  // Gathering in seed order after the parallel part keeps the order of goals independent of thread
  // timing.
  for (std::size_t i = 0; i < seeds_n; ++i) {
    if (solved[i]) goals_out.push_back(std::move(solutions[i]));
  }
  return static_cast<int>(seeds_n);
}

}  // namespace qel
