#include "planners/planner_registry.h"

#include <initializer_list>

#include "planners/mgs_factory.h"
#include "planners/multi_agent_factories.h"
#include "planners/search_planner_factories.h"
#include "planners/vamp_rrtc_factory.h"
#include "planners/wpase_factory.h"

namespace qel {

// The tables are function-local statics so that every reader finds them
// built, whatever the order of static initialisation across files; the
// object below builds them while the binary loads, heuristics first.
const std::map<std::string, const PlannerDescriptor*>& plannerRegistry() {
  static const std::map<std::string, const PlannerDescriptor*> registry = [] {
    std::map<std::string, const PlannerDescriptor*> byId;
    for (const PlannerDescriptor* planner : {
             &astarPlanner(),
             &wastarPlanner(),
             &arastarPlanner(),
             &mhastarPlanner(),
             &mgsPlanner(),
             &wpasePlanner(),
             &vampRrtcPlanner(),
             &ecbsPlanner(),
             &xecbsPlanner(),
         }) {
      byId.emplace(planner->id, planner);
    }
    return byId;
  }();
  return registry;
}

const PlannerDescriptor* findPlanner(const std::string& id) {
  const auto& registry = plannerRegistry();
  const auto found = registry.find(id);
  return found == registry.end() ? nullptr : found->second;
}

const std::map<std::string, PlannerFactory>& plannerFactoryRegistry() {
  static const std::map<std::string, PlannerFactory> registry = [] {
    std::map<std::string, PlannerFactory> byId;
    for (const auto& [id, planner] : plannerRegistry()) {
      if (planner->agents == AgentKind::kSingle) byId.emplace(id, planner->make_single);
    }
    return byId;
  }();
  return registry;
}

namespace {

// Lives in the same file as the accessors, so it is linked in wherever the
// registries are used, even from the static core library.
[[maybe_unused]] const bool registries_built =
    (heuristicFactoryRegistry(), plannerRegistry(), plannerFactoryRegistry(), true);

}  // namespace

}  // namespace qel
