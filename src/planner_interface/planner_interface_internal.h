#pragma once

// Helpers shared by the planner interface's translation units.

#include <memory>
#include <string>
#include <vector>

namespace dova {
class OccupancyGrid;
struct GridConfig;
}  // namespace dova

namespace qel {

class BFSHeuristic;
class ManipulationActionSpace;
struct SingleAgentPlanningConfiguration;

namespace planner_interface_detail {

// The distinct breadth-first heuristics of a cache record (its heuristic
// list and the one its action space points to), each once.
std::vector<BFSHeuristic*> collectBfsHeuristics(const SingleAgentPlanningConfiguration& cache);

// The record's action space as a manipulation space, or null; for the edge
// action space, the manipulation space over the shared world it holds.
std::shared_ptr<ManipulationActionSpace> manipulationSpaceOf(
    const SingleAgentPlanningConfiguration& cache);

std::shared_ptr<dova::OccupancyGrid> makeOccupancyGrid(const dova::GridConfig& config);

// ANSI colours of the diagnostics.
inline const char* const kRed = "\33[31m";
inline const char* const kYellow = "\33[33m";
inline const char* const kBoldGreen = "\33[1m\33[32m";
inline const char* const kReset = "\33[0m";

}  // namespace planner_interface_detail
}  // namespace qel
