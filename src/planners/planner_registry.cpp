#include "planners/planner_registry.h"

#include "planners/mgs_factory.h"
#include "planners/search_planner_factories.h"
#include "planners/vamp_rrtc_factory.h"
#include "planners/wpase_factory.h"

namespace qel {

// The tables are function-local statics so that every reader finds them
// built, whatever the order of static initialisation across files; the
// object below builds them while the binary loads, heuristics first.
const std::map<std::string, HeuristicFactory>& heuristicFactoryRegistry() {
  static const std::map<std::string, HeuristicFactory> registry = {
      {"bfs", MakeBFSHeuristic},
      {"joint_euclidean", MakeJointAnglesHeuristic},
      {"joint_euclidean_remove_time", MakeEuclideanRemoveTimeHeuristic},
  };
  return registry;
}

const std::map<std::string, PlannerFactory>& plannerFactoryRegistry() {
  // Further planners (the edge, multi-graph and VAMP ones) are entered here
  // beside their factories.
  static const std::map<std::string, PlannerFactory> registry = {
      {"Astar", makeOrUpdateAStarPlanner},
      {"wAstar", makeOrUpdateWAStarPlanner},
      {"ARAstar", makeOrUpdateARAStarPlanner},
      {"MHAstar", makeOrUpdateMHAStarPlanner},
      {"MGS", makeOrUpdateMGSPlanner},
      {"wPASE", makeOrUpdateWPASEPlanner},
      {"vamp_rrtc", makeOrUpdateVampRrtcPlanner},
  };
  return registry;
}

namespace {

// Lives in the same file as the accessors, so it is linked in wherever the
// registries are used, even from the static core library.
[[maybe_unused]] const bool registries_built =
    (heuristicFactoryRegistry(), plannerFactoryRegistry(), true);

}  // namespace

}  // namespace qel
