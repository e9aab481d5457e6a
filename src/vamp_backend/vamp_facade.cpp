#include "vamp_backend/vamp_facade.h"

#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_robot_registry.h"

namespace qel::vamp_backend {

bool vampBuilt() { return true; }

std::optional<std::string> vampSupportReason(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                             const std::string& articulation_name,
                                             const std::string& robot_name) {
  return VampBackend::supportReason(world, articulation_name, robot_name);
}

std::vector<std::string> vampRegisteredNames() { return VampRobotRegistry::instance().registeredNames(); }

std::shared_ptr<VampBackend> createVampBackend(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                               const std::string& articulation_name,
                                               const std::string& robot_name, bool fall_back_to_coal) {
  VampEnvironmentSyncOptions options;
  options.mesh_sampling_resolution = 0.01;
  options.min_point_radius = 0.01;
  options.articulation_sampling_resolution = 0.02;
  options.attachment_cell_size = 0.05;
  options.attachment_max_spheres = 512;
  installVampInterArmHooks();
  return VampBackend::create(world, articulation_name, robot_name, options, fall_back_to_coal);
}

std::shared_ptr<ValidityChecker> vampValidityChecker(const std::shared_ptr<VampBackend>& backend) {
  return backend;
}

std::size_t vampDimension(const VampBackend& backend) { return backend.dimension(); }

Eigen::Matrix4d vampEndEffectorPose(const VampBackend& backend, const std::vector<double>& q) {
  return backend.endEffectorPose(q);
}

bool vampIsStateValid(VampBackend& backend, const std::vector<double>& q) { return backend.isStateValid(q); }

std::vector<bool> vampAreMotionsValid(
    VampBackend& backend, const std::vector<std::pair<std::vector<double>, std::vector<double>>>& motions) {
  return backend.areMotionsValid(motions);
}

VampWorkCounters vampWorkCounters(const VampBackend& backend) {
  return {backend.state_checks.load(),   backend.motion_checks.load(),      backend.kernel_blocks.load(),
          backend.validity_seconds.load(), backend.coal_confirmations.load(), backend.coal_overturned.load()};
}

void resetVampWorkCounters(VampBackend& backend) {
  backend.state_checks = 0;
  backend.motion_checks = 0;
  backend.kernel_blocks = 0;
  backend.validity_seconds = 0.0;
  backend.coal_confirmations = 0;
  backend.coal_overturned = 0;
}

VampRrtcOutcome vampPlanRrtConnect(VampBackend& backend, const std::vector<double>& start,
                                   const std::vector<double>& goal,
                                   const vamp::planning::RRTCSettings& settings) {
  auto result = backend.planRrtConnect(start, goal, settings);
  VampRrtcOutcome out;
  out.solved = result.solved;
  out.path = std::move(result.path);
  out.iterations = result.iterations;
  out.raw_waypoints = result.raw_waypoints;
  out.solve_time = result.solve_time;
  out.simplify_time = result.simplify_time;
  return out;
}

}  // namespace qel::vamp_backend
