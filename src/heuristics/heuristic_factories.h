#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "search/base_heuristic.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

template <typename S>
class PlanningWorldTpl;
class BFSHeuristic;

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

// Heuristic name -> factory. Built once, read-only afterwards; lookups are
// by exact key. The names below are the other heuristics a planner can
// name; this file is the one place where names are told apart.
const std::map<std::string, HeuristicFactory>& heuristicFactoryRegistry();

// Whether `name` is the planner's shared breadth-first heuristic ("bfs"),
// which is handed on rather than made again, and which only measures the
// distance to the goal.
bool isSharedBfsHeuristic(const std::string& name);

// Whether the heuristic of that name measures joint distances, and so has
// no goal state to measure to under a pose goal.
bool measuresJointDistances(const std::string& name);

// What the heuristics made from a planner's own parts are made of.
struct HeuristicParts {
  std::shared_ptr<BFSHeuristic> bfs;  // the planner's shared one
  // The move group's velocity limits; asked only by heuristics that use them.
  std::function<std::vector<double>()> velocity_limits;
  bool time_cost = false;  // the primitives' costs are times
  std::vector<double> discretization;
};
using PartsHeuristicFactory = std::function<std::shared_ptr<BaseHeuristic>(const HeuristicParts&)>;

// "joint_time", "joint_steps" and "joint_time_floor": the heuristics made
// from a planner's parts. Built once, read-only afterwards.
const std::map<std::string, PartsHeuristicFactory>& partsHeuristicRegistry();

}  // namespace qel
