#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "heuristics/single_goal_mapped_heuristic.h"
#include "search/bfs/bfs_3d.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;

// Workspace heuristic: breadth-first search over the occupancy grid from the
// goal's end-effector cell, with every cell near an obstacle a wall. A state
// is valued by the search distance of its end-effector cell (times the cost
// of a cell), optionally plus a weighted orientation error.
//
// The settings, counters and search members are public because the planner
// factories and the action spaces read and write them directly; the planner
// interface goes through addWorkCounters and resetWorkCounters.
class BFSHeuristic : public SingleGoalMappedHeuristic {
 public:
  struct GridCell {
    int x = 0;
    int y = 0;
    int z = 0;
    bool operator==(const GridCell& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  using EEPoseFunction = std::function<Eigen::Matrix4d(const std::vector<double>&)>;

  // Value of a state whose end-effector cell is outside the grid or cannot
  // reach the goal. Reachable states always value below it.
  static constexpr double kUnreachable = 32767.0;

  // Throws std::runtime_error for an empty grid or world, or an articulation
  // the world does not hold.
  BFSHeuristic(std::shared_ptr<dova::OccupancyGrid> grid,
               std::shared_ptr<PlanningWorldTpl<double>> world,
               const std::string& articulation_name);
  BFSHeuristic(const BFSHeuristic&) = delete;
  BFSHeuristic& operator=(const BFSHeuristic&) = delete;
  ~BFSHeuristic() override;

  using SingleGoalMappedHeuristic::getHeuristic;
  // The one-state value of s1 when s2's end-effector lies in the goal cell;
  // otherwise false (random pairs are not supported).
  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override;
  bool getHeuristic(const std::vector<double>& s, double& dist) override;
  // Goal from a joint state; throws when its end effector is outside the grid.
  void setGoalStateValue(const std::vector<double>& goal) override;
  // Goal from a mapped pose or a joint state; throws when it has neither, is
  // too short or lies outside the grid. A refused goal leaves no goal set.
  void setGoalCondition(std::shared_ptr<Condition> condition) override;
  void setStartStateValue(const std::vector<double>& start) override;
  bool getHeuristicMapped(const std::vector<double>& state_mapped, double& dist) override;

  // Through the installed pose function, else the articulation's kinematics.
  Eigen::Isometry3d computeEEPose(const std::vector<double>& state);
  void rebuildWalls();
  // Runs a search from the cell unless the same search is still current.
  void setGoalCell(int x, int y, int z);
  // A goal cell in a wall (a grasp point inside the object grasped, or in the
  // wall band along a shelf) would leave the search no way out: the walls of
  // the smallest cube round it whose faces reach a free cell, at most
  // kGoalPocketReach out, are searched as free for that goal. Only the last
  // few centimetres to the goal run through them; none for a free goal cell.
  std::vector<dova::BFS_3D::Cell> wallsAroundGoal(const GridCell& goal) const;
  static constexpr double kGoalPocketReach = 0.1;  // metres
  std::string goalOutsideGridMessage(double x, double y, double z) const;
  // [x, y, z, roll, pitch, yaw] with yaw folded into [0, pi].
  std::vector<double> getGoalPoseVector() const;
  // World points of the attractor cells, at least 5 cells apart: only cells
  // next to an obstacle (not the grid's edge) and within the arm's reach
  // (unless a pose function is installed); least detour from the start's
  // way to the goal first, cells next to the start or goal last.
  std::vector<Eigen::Vector3d> getAttractors();
  // A wall among the 26 neighbours that is not in the grid's outermost layer.
  bool touchesObstacleWall(int x, int y, int z) const;
  void setTrackAttractors(bool on);

  // True when the goal was accepted and its search is in place.
  bool isGoalSet() const { return goal_set_ && !goal_cells_.empty(); }
  // Inside the search grid (every index >= 0 and below the cell count).
  bool isCellInSearchGrid(int x, int y, int z) const;

  void setEEPoseFunction(EEPoseFunction f) { ee_pose_function_ = std::move(f); }
  void clearEEPoseFunction() { ee_pose_function_ = nullptr; }

  // Adds the work counters to `stats` under their statistics keys, so that
  // several heuristics sum, and counts this one in "heuristic_bfs_instances".
  void addWorkCounters(std::unordered_map<std::string, double>& stats) const;
  // Per plan; the breadth-first search count keeps its total.
  void resetWorkCounters();

  // Values of at least this much (reachable but very far) are squeezed
  // monotonically into [this, kUnreachable) so no reachable state ever
  // values as much as an unreachable one.
  static double boundBelowUnreachable(double value);

  Eigen::Isometry3d goal_pose_ = Eigen::Isometry3d::Identity();
  std::int64_t fk_calls_ = 0;
  double fk_time_ = 0.0;
  std::int64_t heuristic_calls_ = 0;
  double heuristic_time_ = 0.0;
  EEPoseFunction ee_pose_function_;
  std::shared_ptr<PlanningWorldTpl<double>> planning_world_;
  std::string articulation_name_;
  std::shared_ptr<ArticulationTpl<double>> articulation_;
  std::shared_ptr<dova::OccupancyGrid> occupancy_grid_;
  std::unique_ptr<dova::BFS_3D> bfs_;
  double wall_threshold_ = 0.02;
  double cost_per_cell_ = 100.0;
  double orientation_weight_ = 0.0;
  bool track_attractors_ = false;
  std::uint64_t scene_version_ = 0;
  bool has_last_goal_cell_ = false;
  GridCell last_goal_cell_;
  int bfs_runs_ = 0;
  GridCell start_cell_;
  bool goal_set_ = false;
  std::vector<GridCell> goal_cells_;

 protected:
  // Goal transform of a joint state through the articulation (no counters).
  Eigen::Isometry3d goalPoseOfState(const std::vector<double>& state);
  GridCell worldToCell(const Eigen::Vector3d& p) const;
  // Accepts the goal position or throws; a refusal clears the goal.
  void acceptGoalPosition(const Eigen::Vector3d& p);
  void clearGoal();
  // Two-state form up to the goal-cell test: size check, then whether s2's
  // end effector lies in a goal cell (prints the refusal when it does not).
  bool pairReachesGoalCell(const std::vector<double>& s1, const std::vector<double>& s2);
  // Search value of a cell and orientation, before bounding; false when the
  // cell is outside the grid or unreachable.
  bool cellValue(const GridCell& cell, const Eigen::Matrix3d* rotation, double& value) const;
};

}  // namespace qel
