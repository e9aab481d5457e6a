#pragma once

// What the rest of the core asks of the VAMP backend. This header needs no
// VAMP kernels (only the plain RRT-Connect settings), so its callers build
// whether or not the backend is part of the build; without it the answers
// say so (no support, no robots) and a backend can never be attached.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vamp/planning/rrtc_settings.hh"

namespace qel {
class ValidityChecker;
template <typename S>
class PlanningWorldTpl;
}  // namespace qel

namespace qel::vamp_backend {

class VampBackend;

/// Whether this build has the backend.
bool vampBuilt();

/// Why the articulation cannot run on the robot module `robot_name`, or
/// nothing when it can. Never throws for a missing articulation or robot.
std::optional<std::string> vampSupportReason(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                             const std::string& articulation_name,
                                             const std::string& robot_name);

/// Names of the registered robot modules, sorted.
std::vector<std::string> vampRegisteredNames();

/// A synced, calibrated backend with the facade's environment options;
/// throws std::runtime_error with the support reason when it cannot be made.
/// With fall_back_to_coal, a scene the spheres cannot express is checked
/// with coal instead (with a notice) rather than refused.
std::shared_ptr<VampBackend> createVampBackend(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                               const std::string& articulation_name,
                                               const std::string& robot_name, bool fall_back_to_coal = false);

/// Lets the manipulation spaces that hold a backend answer their multi-arm
/// queries on the inter-arm sphere checker; once per process (a backend
/// made here installs it).
void installVampInterArmHooks();

/// The backend as the action space's validity checker (same object).
std::shared_ptr<ValidityChecker> vampValidityChecker(const std::shared_ptr<VampBackend>& backend);

std::size_t vampDimension(const VampBackend& backend);
/// World pose of the end effector at the move-group values q.
Eigen::Matrix4d vampEndEffectorPose(const VampBackend& backend, const std::vector<double>& q);
bool vampIsStateValid(VampBackend& backend, const std::vector<double>& q);
/// One batched check; entry i for motion i.
std::vector<bool> vampAreMotionsValid(VampBackend& backend,
                                      const std::vector<std::pair<std::vector<double>, std::vector<double>>>& motions);

/// The backend's work counters (the planning statistics read and zero them).
struct VampWorkCounters {
  std::uint64_t state_checks = 0;
  std::uint64_t motion_checks = 0;
  std::uint64_t kernel_blocks = 0;
  double validity_seconds = 0.0;
  std::uint64_t coal_confirmations = 0;
  std::uint64_t coal_overturned = 0;
};
VampWorkCounters vampWorkCounters(const VampBackend& backend);
void resetVampWorkCounters(VampBackend& backend);

/// RRT-Connect of the robot module between two joint vectors of the
/// backend's dimension, in the synced environment.
struct VampRrtcOutcome {
  bool solved = false;
  std::vector<std::vector<double>> path;
  std::size_t iterations = 0;
  std::size_t raw_waypoints = 0;
  double solve_time = 0.0;
  double simplify_time = 0.0;
};
VampRrtcOutcome vampPlanRrtConnect(VampBackend& backend, const std::vector<double>& start,
                                   const std::vector<double>& goal,
                                   const vamp::planning::RRTCSettings& settings);

}  // namespace qel::vamp_backend
