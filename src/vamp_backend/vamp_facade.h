#pragma once

// What the rest of the core asks of the VAMP backend, without the VAMP
// headers: the planner's calls. Its validity-backend entry is in
// vamp_validity_backend.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vamp/planning/rrtc_settings.hh"

namespace qel {
class ValidityChecker;
template <typename S>
class PlanningWorldTpl;
}  // namespace qel

namespace qel::vamp_backend {

class VampBackend;

/// A synced, calibrated backend with the facade's environment options;
/// throws std::runtime_error with the support reason when it cannot be made.
/// With fall_back_to_coal, a scene the spheres cannot express is checked
/// with coal instead (with a notice) rather than refused.
std::shared_ptr<VampBackend> createVampBackend(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    const std::string& robot_name, bool fall_back_to_coal = false);

/// The backend behind a validity checker, or null when another answers.
std::shared_ptr<VampBackend> vampBackendOf(const std::shared_ptr<ValidityChecker>& checker);

std::size_t vampDimension(const VampBackend& backend);
bool vampIsStateValid(VampBackend& backend, const std::vector<double>& q);
/// Per state, whether the spheres alone find it touching something (no
/// coal), as the backend's own motion walk would at that state; all false
/// while the backend answers with coal. Counted as the backend's state
/// checks.
std::vector<bool> vampStatesTouchOnSpheres(VampBackend& backend,
                                           const std::vector<std::vector<double>>& states);
/// The samples the backend's motion walk takes per unit of joint-space
/// length, and the states one kernel call checks.
std::pair<std::size_t, std::size_t> vampWalkResolutionAndLanes(const VampBackend& backend);
/// What q touches by the backend's collision rules (two names), if anything.
std::optional<std::pair<std::string, std::string>> vampFindContact(VampBackend& backend,
                                                                   const std::vector<double>& q);

/// RRT-Connect of the robot module between two joint vectors of the
/// backend's dimension, in the synced environment.
struct VampRrtcOutcome {
  bool solved = false;
  std::vector<std::vector<double>> path;
  std::size_t iterations = 0;
  std::size_t raw_waypoints = 0;
  double solve_time = 0.0;
  double simplify_time = 0.0;
  /// When not solved: why, in one line.
  std::string failure;
};
VampRrtcOutcome vampPlanRrtConnect(VampBackend& backend, const std::vector<double>& start,
                                   const std::vector<double>& goal,
                                   const vamp::planning::RRTCSettings& settings);

}  // namespace qel::vamp_backend
