/*
 * Maps heuristic names to the functions that build them, in two tables that differ in what a
 * factory receives: name, grid and world in one, a planner's HeuristicParts in the other. A caller
 * looks a name up and invokes the stored function, which returns a new object. The two predicates
 * sort names into kinds, one by literal comparison, the other through both tables, so a name added
 * to either table counts as measuring joint distances unless it is excluded there.
 */
#include "heuristics/heuristic_factories.h"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "heuristics/joint_steps_heuristic.h"
#include "heuristics/joint_time_heuristic.h"
#include "heuristics/mobile_base_bfs_heuristic.h"
#include "heuristics/mobile_base_root_heuristic.h"
#include "kinematics/utils.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {

std::unique_ptr<BaseHeuristic> MakeBFSHeuristic(std::string articulation_name,
                                                std::shared_ptr<dova::OccupancyGrid> grid,
                                                std::shared_ptr<PlanningWorldTpl<double>> world) {
  return std::make_unique<BFSHeuristic>(std::move(grid), std::move(world), articulation_name);
}

std::unique_ptr<BaseHeuristic> MakeJointAnglesHeuristic(std::string,
                                                        std::shared_ptr<dova::OccupancyGrid>,
                                                        std::shared_ptr<PlanningWorldTpl<double>>) {
  return std::make_unique<JointAnglesHeuristic>();
}

std::unique_ptr<BaseHeuristic> MakeEuclideanRemoveTimeHeuristic(
    std::string articulation_name, std::shared_ptr<dova::OccupancyGrid>,
    std::shared_ptr<PlanningWorldTpl<double>> world) {
  // The heuristic itself takes no articulation, so this lookup is what makes an unknown name fail
  // here.
  const auto articulation =
      requireArticulation(world.get(), articulation_name, "MakeEuclideanRemoveTimeHeuristic");
  // Joint values count, the trailing time does not.
  std::vector<bool> mask(articulation->getQposDim() + 1, true);
  mask.back() = false;
  console::warning() << "Valid mask " << mask;
  return std::make_unique<EuclideanRemoveTimeHeuristic>();
}

// The tables are function-local statics so that every reader finds them
// built, whatever the order of static initialisation across files.
const std::map<std::string, HeuristicFactory>& heuristicFactoryRegistry() {
  static const std::map<std::string, HeuristicFactory> registry = {
      {"bfs", MakeBFSHeuristic},
      {"joint_euclidean", MakeJointAnglesHeuristic},
      {"joint_euclidean_remove_time", MakeEuclideanRemoveTimeHeuristic},
  };
  return registry;
}

bool isSharedBfsHeuristic(const std::string& name) { return name == "bfs"; }

// A name in neither table gives false, and so does "bfs", although the first table holds it.
bool measuresJointDistances(const std::string& name) {
  // Every heuristic but the breadth-first one compares joint states.
  return (heuristicFactoryRegistry().count(name) != 0 ||
          partsHeuristicRegistry().count(name) != 0) &&
         !isSharedBfsHeuristic(name);
}

const std::map<std::string, PartsHeuristicFactory>& partsHeuristicRegistry() {
  static const std::map<std::string, PartsHeuristicFactory> registry = {
      {"joint_time",
       [](const HeuristicParts& parts) -> std::shared_ptr<BaseHeuristic> {
         // The callback runs once, when the heuristic is made, so limits that change later are not
         // seen. An empty std::function would throw std::bad_function_call here.
         return std::make_shared<JointTimeHeuristic>(parts.velocity_limits());
       }},
      {"joint_steps",
       [](const HeuristicParts& parts) -> std::shared_ptr<BaseHeuristic> {
         // The estimate has to be in the same unit as the primitives' costs: seconds when those
         // are times, otherwise discretization steps. The velocity limits are not asked for in the
         // second case.
         if (parts.time_cost) return std::make_shared<JointTimeHeuristic>(parts.velocity_limits());
         return std::make_shared<JointStepsHeuristic>(parts.discretization);
       }},
      {"joint_time_floor",
       [](const HeuristicParts& parts) -> std::shared_ptr<BaseHeuristic> {
         // The cast gives null both for an empty pointer and for a BFSHeuristic of another type;
         // the joint time alone is then used, without the base's travel cost as a floor.
         if (auto base = std::dynamic_pointer_cast<MobileBaseBFSHeuristic>(parts.bfs)) {
           return std::make_shared<MobileBaseRootHeuristic>(parts.velocity_limits(), base);
         }
         return std::make_shared<JointTimeHeuristic>(parts.velocity_limits());
       }},
  };
  return registry;
}

}  // namespace qel
