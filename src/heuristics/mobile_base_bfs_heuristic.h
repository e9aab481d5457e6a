#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "heuristics/bfs_heuristic.h"

namespace qel {

// BFSHeuristic for a mobile manipulator whose move group starts with the
// base's prismatic x and y joints. Besides the end-effector search it keeps a
// planar search of the base over the grid's floor plan, from every free base
// cell within arm reach of the goal, and raises the end-effector value to the
// base's travel cost.
//
// The base search runs on the thread of `base_bfs_`; evaluations read its
// distances while it may still be running.
class MobileBaseBFSHeuristic : public BFSHeuristic {
 public:
  // Throws std::runtime_error unless the move group has more than two joints
  // and the first two are prismatic.
  MobileBaseBFSHeuristic(std::shared_ptr<dova::OccupancyGrid> grid,
                         std::shared_ptr<PlanningWorldTpl<double>> world,
                         const std::string& articulation_name);
  ~MobileBaseBFSHeuristic() override;

  using BFSHeuristic::getHeuristic;
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  void setGoalStateValue(const std::vector<double>& goal) override;
  void setGoalCondition(std::shared_ptr<Condition> condition) override;

  // Floor plan: columns with an obstacle from height 0 to base_height_,
  // inflated by a square of half-width ceil(footprint / resolution).
  void rebuildBaseWalls();
  // Makes the walls current and starts the base search from the reach disc
  // around the goal; with no free cell in reach the base term is off.
  void prepareBaseSearch();
  // Base search distance of the state's base cell (nearest reachable ring
  // when it stands in a wall); -1 when there is none.
  int baseCellDistance(const std::vector<double>& state);
  // A planar search from the state's base cell (or the nearest free cell),
  // on a copy of the base walls; empty when there is none.
  std::shared_ptr<dova::BFS_3D> makeRootSearch(const std::vector<double>& state);

  // Grid cell (x, y) under the base of a state; false for fewer than two values.
  bool baseCell(const std::vector<double>& state, int& ci, int& cj) const;
  // Cost of one base cell.
  double baseCostPerCell() const {
    return base_cost_per_cell_ >= 0.0 ? base_cost_per_cell_ : cost_per_cell_;
  }
  // Rises with every rebuild of the base walls, so caches built on them can
  // tell they are stale even when the scene version did not move.
  std::uint64_t baseWallsGeneration() const { return base_walls_generation_; }

  Eigen::Isometry3d base_transform_ = Eigen::Isometry3d::Identity();
  std::unique_ptr<dova::BFS_3D> base_bfs_;
  double base_footprint_radius_ = 0.5;
  double base_height_ = 0.5;
  double arm_reach_ = 1.0;
  double base_cost_per_cell_ = -1.0;
  bool rebuild_base_walls_ = true;
  std::uint64_t base_scene_version_ = 0;
  std::vector<double> joint_limits_;
  std::vector<double> goal_state_;

 private:
  void makeBaseWallsCurrent();

  std::uint64_t base_walls_generation_ = 0;
};

}  // namespace qel
