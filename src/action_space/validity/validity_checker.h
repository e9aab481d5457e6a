#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "search/common/stop_request.h"

namespace qel {

template <typename S>
class PlanningWorldTpl;

/// Work done by a validity checker since its last reset.
struct ValidityCounters {
  std::uint64_t state_checks = 0;    // isStateValid calls
  std::uint64_t motion_checks = 0;   // isMotionValid calls
  std::uint64_t configurations = 0;  // configurations placed and tested
  std::uint64_t refinements = 0;     // motion pieces split to certify them
  double seconds = 0.0;              // time spent in the checks above
  // Sphere backends only: SIMD kernel calls, and the collisions found on the
  // spheres that coal was asked about and that coal overturned.
  std::uint64_t kernel_blocks = 0;
  std::uint64_t coal_confirmations = 0;
  std::uint64_t coal_overturned = 0;
  double coal_seconds = 0.0;  // spent on the confirmations, part of seconds
};

/// How one query is to be answered, handed with the query (as coal's
/// queries take a request) rather than set on the checker, so that no
/// caller can leave a shared checker answering the wrong way.
struct ValidityRequest {
  /// For a checker with a fast, conservative first test
  /// (confirmsRefusalsOnRequest): whether its refusals are asked again of an
  /// exact one. Without confirmation refusals may include free
  /// configurations (what is called free stays free). Unset: the checker's
  /// own setting (refusalsConfirmedByDefault). Checkers with one exact test
  /// ignore it.
  std::optional<bool> confirm_refusals;
  /// The motions' end states are new to the caller, as a search's
  /// successors are: a checker may test them first, and refuse a motion
  /// whose end it proves colliding without checking the rest of it. The
  /// answers are the same either way.
  bool ends_first = false;
};

/// Tells whether one arm, at joint values or along a straight joint-space
/// motion, touches nothing it may not touch. Joint vectors hold the arm's
/// move-group values in move-group order; joint limits are the caller's
/// business. One implementation answers with coal through the planning
/// world; a SIMD sphere backend is another.
///
/// A motion is valid only when every configuration on the segment is free,
/// not just sampled ones.
///
/// Not thread-safe: implementations move the arm they check.
class ValidityChecker {
 public:
  using State = std::vector<double>;
  using Motion = std::pair<State, State>;

  virtual ~ValidityChecker();

  virtual bool isStateValid(const State& joints) = 0;
  /// Both ends included.
  virtual bool isMotionValid(const State& from, const State& to) = 0;
  /// The same queries under `request`; the defaults ignore it.
  virtual bool isStateValid(const State& joints, const ValidityRequest& request);
  virtual bool isMotionValid(const State& from, const State& to, const ValidityRequest& request);

  /// Names of two bodies in contact at `joints` (the arm's first), or nothing
  /// when the configuration is free. The default names no bodies.
  virtual std::optional<std::pair<std::string, std::string>> findContact(const State& joints);

  /// One entry per input, in input order; the defaults ask one at a time.
  virtual std::vector<bool> areStatesValid(const std::vector<State>& states);
  virtual std::vector<bool> areMotionsValid(const std::vector<Motion>& motions);
  virtual std::vector<bool> areMotionsValid(const std::vector<Motion>& motions,
                                            const ValidityRequest& request);

  /// A checker of the same kind and arm answering for `world` (a copy of
  /// this checker's world, say, for another thread).
  virtual std::shared_ptr<ValidityChecker> cloneFor(
      std::shared_ptr<PlanningWorldTpl<double>> world) const = 0;

  /// The name of the backend in the validity-backend registry.
  virtual std::string backendName() const = 0;
  /// Whether areMotionsValid answers many motions faster than one at a time,
  /// so that callers should gather them.
  virtual bool batchesMotions() const { return false; }
  /// Whether the checker has kinematics of its own that answer
  /// endEffectorPose without moving the world.
  virtual bool hasOwnKinematics() const { return false; }
  /// World pose of the arm's end effector at `joints`; throws
  /// std::logic_error unless hasOwnKinematics.
  virtual Eigen::Matrix4d endEffectorPose(const State& joints) const;
  /// Whether the checker has a fast, conservative first test whose
  /// refusals it can ask again of an exact one (ValidityRequest).
  virtual bool confirmsRefusalsOnRequest() const { return false; }
  /// Whether such refusals are asked again when a request leaves it open;
  /// true for checkers with one exact test.
  virtual bool refusalsConfirmedByDefault() const { return true; }

  /// The stop condition of the plan the checks are made for (nullopt:
  /// none). Once it is reached, a motion check still running, or asked
  /// after, refuses what it has not shown free: a cut check never calls a
  /// motion valid. State checks are short and stay whole.
  virtual void setStopCondition(const std::optional<StopCondition>& stop) { stop_ = stop; }
  const std::optional<StopCondition>& stopCondition() const { return stop_; }

  const ValidityCounters& counters() const { return counters_; }
  void resetCounters() { counters_ = ValidityCounters{}; }
  /// The counters the planning statistics report: the ones above unless the
  /// checker keeps totals of its own for them.
  virtual ValidityCounters reportedCounters() const { return counters_; }
  /// Zeroes what reportedCounters reads.
  virtual void resetReportedCounters() { resetCounters(); }

 protected:
  ValidityCounters counters_;
  /// Whether the plan's stop condition is reached.
  bool stopReached() const { return stop_ && stop_->reached(); }

 private:
  std::optional<StopCondition> stop_;
};

}  // namespace qel
