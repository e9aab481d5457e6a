#pragma once

#include <functional>
#include <memory>
#include <string>

#include "search/base_heuristic.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

template <typename S>
class PlanningWorldTpl;

// Signature of the heuristic registry's factories; the caller owns the result.
using HeuristicFactory = std::function<std::unique_ptr<BaseHeuristic>(
    std::string, std::shared_ptr<dova::OccupancyGrid>, std::shared_ptr<PlanningWorldTpl<double>>)>;

// "bfs": a BFSHeuristic over the grid for the articulation; its errors pass through.
std::unique_ptr<BaseHeuristic> MakeBFSHeuristic(std::string articulation_name,
                                                std::shared_ptr<dova::OccupancyGrid> grid,
                                                std::shared_ptr<PlanningWorldTpl<double>> world);
// "joint_euclidean": a JointAnglesHeuristic; the arguments are not read.
std::unique_ptr<BaseHeuristic> MakeJointAnglesHeuristic(
    std::string articulation_name, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<PlanningWorldTpl<double>> world);
// "joint_euclidean_remove_time": an EuclideanRemoveTimeHeuristic for timed
// states of the articulation. Throws std::runtime_error when the world does
// not hold the articulation.
std::unique_ptr<BaseHeuristic> MakeEuclideanRemoveTimeHeuristic(
    std::string articulation_name, std::shared_ptr<dova::OccupancyGrid> grid,
    std::shared_ptr<PlanningWorldTpl<double>> world);

}  // namespace qel
