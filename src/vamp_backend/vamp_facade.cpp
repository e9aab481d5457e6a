#include "vamp_backend/vamp_facade.h"

#include "action_space/validity/validity_backend_registry.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_multi_arm_validity_checker.h"
#include "vamp_backend/vamp_robot_registry.h"

namespace qel::vamp_backend {

namespace {

const VampBackend& asBackend(const ValidityChecker& checker) {
  return dynamic_cast<const VampBackend&>(checker);
}

ValidityCounters backendCounters(const ValidityChecker& checker) {
  const VampBackend& backend = asBackend(checker);
  ValidityCounters c;
  c.state_checks = backend.state_checks.load();
  c.motion_checks = backend.motion_checks.load();
  c.kernel_blocks = backend.kernel_blocks.load();
  c.seconds = backend.validity_seconds.load();
  c.coal_confirmations = backend.coal_confirmations.load();
  c.coal_overturned = backend.coal_overturned.load();
  return c;
}

void resetBackendCounters(ValidityChecker& checker) {
  auto& backend = dynamic_cast<VampBackend&>(checker);
  backend.state_checks = 0;
  backend.motion_checks = 0;
  backend.kernel_blocks = 0;
  backend.validity_seconds = 0.0;
  backend.coal_confirmations = 0;
  backend.coal_overturned = 0;
}

}  // namespace

void registerVampValidityBackend() {
  static const bool registered = [] {
    ValidityBackend vamp;
    vamp.name = "vamp";
    // The articulation's name is also the name of its robot module.
    vamp.make_checker = [](const std::shared_ptr<PlanningWorldTpl<double>>& world,
                           const std::string& articulation_name, bool fall_back_to_coal) {
      return createVampBackend(world, articulation_name, articulation_name, fall_back_to_coal);
    };
    vamp.make_multi_arm_checker = [](const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                     const std::string& articulation_name,
                                     const std::shared_ptr<ValidityChecker>& own) {
      return std::make_shared<VampMultiArmValidityChecker>(world, articulation_name, vampBackendOf(own));
    };
    vamp.support_reason = [](const std::shared_ptr<PlanningWorldTpl<double>>& world,
                             const std::string& articulation_name) {
      return VampBackend::supportReason(world, articulation_name, articulation_name);
    };
    vamp.supported_robots = [] { return VampRobotRegistry::instance().registeredNames(); };
    vamp.multi_agent_refusal =
        "The VAMP validity backend is currently supported only for single-agent planners. "
        "Multi-agent VAMP verification is deferred to Phase 2; select 'coal' for ECBS/xECBS.";
    vamp.offered_by_auto = true;
    vamp.stats_prefix = "vamp_";
    vamp.counters = backendCounters;
    vamp.reset_counters = resetBackendCounters;
    ValidityBackendRegistry::instance().add(std::move(vamp));
    return true;
  }();
  (void)registered;
}

std::shared_ptr<VampBackend> createVampBackend(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                               const std::string& articulation_name,
                                               const std::string& robot_name, bool fall_back_to_coal) {
  VampEnvironmentSyncOptions options;
  options.mesh_sampling_resolution = 0.01;
  options.min_point_radius = 0.01;
  options.articulation_sampling_resolution = 0.02;
  options.attachment_cell_size = 0.05;
  options.attachment_max_spheres = 512;
  return VampBackend::create(world, articulation_name, robot_name, options, fall_back_to_coal);
}

std::shared_ptr<VampBackend> vampBackendOf(const std::shared_ptr<ValidityChecker>& checker) {
  return std::dynamic_pointer_cast<VampBackend>(checker);
}

std::size_t vampDimension(const VampBackend& backend) { return backend.dimension(); }

bool vampIsStateValid(VampBackend& backend, const std::vector<double>& q) { return backend.isStateValid(q); }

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
