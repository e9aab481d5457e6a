#include "heuristics/heuristic_factories.h"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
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
  const auto articulation =
      requireArticulation(world.get(), articulation_name, "MakeEuclideanRemoveTimeHeuristic");
  // Joint values count, the trailing time does not.
  std::vector<bool> mask(articulation->getQposDim() + 1, true);
  mask.back() = false;
  console::warning() << "Valid mask " << mask;
  return std::make_unique<EuclideanRemoveTimeHeuristic>();
}

}  // namespace qel
