// The "vamp" entry of the validity-backend registry, made where the backend
// is built and entered while the program starts. Nothing calls into this
// unit, so every program that links the layer is made to take it from the
// archive (src/vamp_backend/CMakeLists.txt).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "action_space/validity/validity_backend_registry.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_backend/vamp_multi_arm_validity_checker.h"
#include "vamp_backend/vamp_robot_registry.h"

namespace qel {

namespace {

using vamp_backend::VampBackend;
using vamp_backend::VampMultiArmValidityChecker;
using vamp_backend::VampRobotRegistry;

ValidityBackend vampEntry() {
  ValidityBackend vamp;
  vamp.name = "vamp";
  // The articulation's name is also the name of its robot module.
  vamp.make_checker = [](const std::shared_ptr<PlanningWorldTpl<double>>& world,
                         const std::string& articulation_name, bool fall_back_to_coal) {
    return vamp_backend::createVampBackend(world, articulation_name, articulation_name,
                                           fall_back_to_coal);
  };
  vamp.make_multi_arm_checker = [](const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                   const std::string& articulation_name,
                                   const std::shared_ptr<ValidityChecker>& own) {
    return std::make_shared<VampMultiArmValidityChecker>(world, articulation_name,
                                                         vamp_backend::vampBackendOf(own));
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
  vamp.reports_robot_support = true;
  vamp.stats_prefix = "vamp_";
  return vamp;
}

}  // namespace

}  // namespace qel

extern "C" {
// Named on the link line so that the linker takes this unit from the archive.
extern const int qel_vamp_validity_backend;
const int qel_vamp_validity_backend = [] {
  qel::addLinkedValidityBackend(&qel::vampEntry);
  return 1;
}();
}
