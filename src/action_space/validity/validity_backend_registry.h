#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "action_space/validity/multi_arm_validity_checker.h"
#include "action_space/validity/validity_checker.h"

namespace qel {

/// One validity backend: what makes its checkers, whether an arm can use it
/// and how its work is reported.
struct ValidityBackend {
  using World = PlanningWorldTpl<double>;

  std::string name;
  /// The checker of one arm; throws std::runtime_error saying why it cannot
  /// be made. With `fall_back_to_coal`, a scene the backend cannot express is
  /// checked with coal (with a notice) instead of refused.
  std::function<std::shared_ptr<ValidityChecker>(const std::shared_ptr<World>&, const std::string&,
                                                 bool fall_back_to_coal)>
      make_checker;
  /// The multi-arm checker of an arm whose checker `own` came from
  /// make_checker; unset: coal's.
  std::function<std::shared_ptr<MultiArmValidityChecker>(
      const std::shared_ptr<World>&, const std::string&,
      const std::shared_ptr<ValidityChecker>& own)>
      make_multi_arm_checker;
  /// Why the articulation cannot use the backend, or nothing; unset: any can.
  std::function<std::optional<std::string>(const std::shared_ptr<World>&, const std::string&)>
      support_reason;
  /// The robots the backend knows, sorted; unset: none in particular.
  std::function<std::vector<std::string>()> supported_robots;
  /// Why several arms planned together cannot use it; empty: they can.
  std::string multi_agent_refusal;
  /// Whether "auto" picks it for an arm that it supports.
  bool offered_by_auto = false;
  /// Whether its robot list and support test are the ones the planner
  /// interface reports as the robots a sphere backend can check.
  bool reports_robot_support = false;
  /// Whether an arm already on this backend keeps its checker on a new
  /// planner rather than getting a fresh one.
  bool keeps_checker = false;
  /// Prefix of the statistics keys of its counters; empty: none reported.
  std::string stats_prefix;

  /// The checker's reported counters (ValidityChecker::reportedCounters).
  ValidityCounters countersOf(const ValidityChecker& checker) const;
  void resetCountersOf(ValidityChecker& checker) const;
  /// Sets the counters' statistics keys; the motion checks and seconds of
  /// `excluded` (post-processing's) are left out.
  void addStatistics(const ValidityChecker& checker, const ValidityCounters& excluded,
                     std::unordered_map<std::string, double>& stats) const;
  /// Sets post-processing's share of the motion checks and seconds, under
  /// "postprocess_" and the prefix.
  void addPostProcessStatistics(const ValidityCounters& postprocess,
                                std::unordered_map<std::string, double>& stats) const;
  /// Zeroes the keys every statistics record carries for it, whether or not
  /// it checked: its state and motion checks, kernel blocks and seconds, and
  /// post-processing's share; none without a prefix.
  void zeroStatistics(std::unordered_map<std::string, double>& stats) const;
};

/// The validity backends by name: coal always, the others as their
/// libraries register them.
class ValidityBackendRegistry {
 public:
  /// What "auto" chose for a set of arms, and why it passed over a backend.
  struct AutoChoice {
    std::string name;
    std::string reason;
  };

  /// The value of "validity_backend" that asks for chooseAuto's choice.
  static const std::string& automaticName();

  /// Built with coal and every backend the linked libraries entered through
  /// addLinkedValidityBackend.
  static ValidityBackendRegistry& instance();

  /// Replaces an entry of the same name.
  void add(ValidityBackend backend);
  /// Null for an unknown name.
  const ValidityBackend* find(const std::string& name) const;
  /// The named entry; throws std::runtime_error listing the known names
  /// (and "auto") for an unknown one.
  const ValidityBackend& at(const std::string& name) const;
  /// The entry whose checker this is (coal's for one of no known backend).
  const ValidityBackend& of(const ValidityChecker& checker) const;
  /// Whether `checker` is one of the named backend's.
  bool isOf(const ValidityBackend& backend, const ValidityChecker& checker) const;
  /// The backend used when none is named.
  const ValidityBackend& fallback() const;
  /// The first entry that reports robot support; null without one.
  const ValidityBackend* robotSupportReporter() const;
  /// The first backend offered by "auto" that supports the arms (one only:
  /// those refusing several arms are passed over silently), else coal.
  AutoChoice chooseAuto(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                        const std::vector<std::string>& articulation_names) const;
  /// In registration order, coal first.
  std::vector<std::string> names() const;
  /// Zeroes every entry's always-reported statistics keys.
  void zeroStatistics(std::unordered_map<std::string, double>& stats) const;

 private:
  ValidityBackendRegistry();
  std::vector<ValidityBackend> entries_;
};

/// Enters a backend beyond coal, built in a library of its own above this
/// layer: that library's unit calls it while the program starts, so every
/// program that links the library has the backend. It goes into the
/// registry once it is made, or at once when it is made already.
void addLinkedValidityBackend(ValidityBackend (*make)());

}  // namespace qel
