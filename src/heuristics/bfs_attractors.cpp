// Attractor points of the breadth-first heuristic: where routes to the goal
// bend round obstacles. They become the roots of the multi-graph planner, so
// only points the arm can reach are kept, and the ones on the way from the
// start to the goal come first.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/ee_reach_bound.h"
#include "world/articulation.h"

namespace qel {
namespace {

// Distance in cells, diagonal steps counting one as in the search.
int cellSteps(const dova::BFS_3D::Cell& a, const BFSHeuristic::GridCell& b) {
  return std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.z - b.z)});
}

struct Candidate {
  Eigen::Vector3d point;
  bool near_end;  // next to the start or the goal, whose own graphs cover it
  int route;      // steps from the start to here plus the search's steps to the goal
  int spread;     // steps to the nearer of start and goal
};

}  // namespace

bool BFSHeuristic::touchesObstacleWall(int x, int y, int z) const {
  const int nx = bfs_->getDimX() - 2, ny = bfs_->getDimY() - 2, nz = bfs_->getDimZ() - 2;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k) {
        const int a = x + i, b = y + j, c = z + k;
        // The grid's outermost layer is walled as well, but no obstacle.
        const bool inner = a > 0 && b > 0 && c > 0 && a < nx - 1 && b < ny - 1 && c < nz - 1;
        if (inner && bfs_->isWall(a, b, c)) return true;
      }
    }
  }
  return false;
}

std::vector<Eigen::Vector3d> BFSHeuristic::getAttractors() {
  if (!track_attractors_) {
    throw std::runtime_error(
        "BFS heuristic does not track attractors: call setTrackAttractors(true) before setting "
        "the goal");
  }
  if (!isGoalSet()) {
    throw std::runtime_error(
        "Goal is not set in BFS heuristic! It must be set prior to calling getAttractors");
  }
  std::vector<dova::BFS_3D::Cell> cells = bfs_->getAttractors();
  // A start whose end effector left the grid has no route to roll out.
  const bool start_inside = isCellInSearchGrid(start_cell_.x, start_cell_.y, start_cell_.z);
  if (start_inside) {
    const auto rollout =
        bfs_->getForwardRolloutAttractors(start_cell_.x, start_cell_.y, start_cell_.z);
    cells.insert(cells.end(), rollout.begin(), rollout.end());
  }
  // An installed pose function stands for kinematics the articulation does not have.
  const EEReachBound reach =
      ee_pose_function_ ? EEReachBound{} : computeEEReachBound(*articulation_);
  const auto& df = occupancy_grid_->getDistanceField();
  const double min_gap = 5.0 * df->resolution;
  const GridCell& goal = goal_cells_.front();
  std::vector<Candidate> candidates;
  for (const auto& c : cells) {
    if (c.x == goal.x && c.y == goal.y && c.z == goal.z) continue;
    if (!touchesObstacleWall(c.x, c.y, c.z)) continue;
    Eigen::Vector3d p;
    df->gridToWorld(c.x, c.y, c.z, p.x(), p.y(), p.z());
    if (!reach.contains(p)) continue;
    const int from_start = cellSteps(c, start_cell_);
    const int to_goal = bfs_->getDistance(c.x, c.y, c.z);
    if (to_goal == dova::BFS_3D::kUnreachable) continue;
    const int spread = std::min(from_start, cellSteps(c, goal));
    candidates.push_back({p, spread < 5, from_start + to_goal, spread});
  }
  // Least detour from the start's way to the goal first; of equal detours the
  // one farthest from both ends.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.near_end != b.near_end) return b.near_end;
                     if (a.route != b.route) return a.route < b.route;
                     return a.spread > b.spread;
                   });
  std::vector<Eigen::Vector3d> points;
  for (const auto& c : candidates) {
    bool near_kept = false;
    for (const auto& q : points) {
      if ((q - c.point).norm() < min_gap) {
        near_kept = true;
        break;
      }
    }
    if (!near_kept) points.push_back(c.point);
  }
  return points;
}

}  // namespace qel
