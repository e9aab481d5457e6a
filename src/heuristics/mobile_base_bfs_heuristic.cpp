/*
 * Estimates the cost to a goal as the largest of three terms: the end-effector search of
 * BFSHeuristic, the base's planar travel and the slowest joint's time. Setting a goal goes to the
 * BFSHeuristic setter first, then refreshes the floor-plan walls and starts a planar search from
 * the free cells around the goal. Evaluations look the base cell up in that search. The walls are
 * rebuilt when the scene version moves, when a rebuild is requested or when no search exists, and
 * makeRootSearch copies them for searches that start at other states.
 */
#include "heuristics/mobile_base_bfs_heuristic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "grid/occupancy_grid.h"
#include "kinematics/utils.h"
#include "search/conditions/condition.h"
#include "search/conditions/condition_representative_state_mixin.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// Both a negative value and INT_MAX count as having no distance.
bool reachable(int d) { return d >= 0 && d != INT_MAX; }

}  // namespace

MobileBaseBFSHeuristic::MobileBaseBFSHeuristic(std::shared_ptr<dova::OccupancyGrid> grid,
                                               std::shared_ptr<PlanningWorldTpl<double>> world,
                                               const std::string& articulation_name)
    : BFSHeuristic(std::move(grid), std::move(world), articulation_name) {
  const std::vector<std::string> types = articulation_->getMoveGroupJointTypes();
  if (types.size() <= 2 || !utils::isPrismaticJointType(types[0]) ||
      !utils::isPrismaticJointType(types[1])) {
    throw std::runtime_error("MobileBaseBFSHeuristic: articulation '" + articulation_name +
                             "' does not start with two prismatic (x, y) base joints.");
  }
  // Taken once at construction; baseCell applies it to turn the x and y joint values into world
  // coordinates.
  base_transform_ = articulation_->getBasePose().toIsometry();
}

MobileBaseBFSHeuristic::~MobileBaseBFSHeuristic() = default;

// The cell may lie outside the grid even when this returns true, so callers check its range before
// using it. The height passed in only serves the conversion, and the layer it yields is dropped.
bool MobileBaseBFSHeuristic::baseCell(const std::vector<double>& state, int& ci, int& cj) const {
  if (state.size() < 2) return false;
  const Eigen::Vector3d p = base_transform_ * Eigen::Vector3d(state[0], state[1], 0.0);
  const auto& df = occupancy_grid_->getDistanceField();
  int ck = 0;
  df->worldToGrid(p.x(), p.y(), df->origin_z, ci, cj, ck);
  return true;
}

void MobileBaseBFSHeuristic::rebuildBaseWalls() {
  const auto& df = occupancy_grid_->getDistanceField();
  const int nx = df->numCellsX();
  const int ny = df->numCellsY();
  const int nz = df->numCellsZ();
  const double res = df->resolution;
  int ix = 0;
  int iy = 0;
  int k_lo = 0;
  int k_hi = 0;
  df->worldToGrid(df->origin_x, df->origin_y, 0.0, ix, iy, k_lo);
  df->worldToGrid(df->origin_x, df->origin_y, base_height_, ix, iy, k_hi);
  // The height band is cut to the layers the grid has; if nothing is left, the loop below finds no
  // obstacle.
  k_lo = std::max(k_lo, 0);
  k_hi = std::min(k_hi, nz - 1);

  // A new object starts without the old walls and distances. The generation rises with it so that
  // caches of root searches notice the change.
  base_bfs_ = std::make_unique<dova::BFS_3D>(nx, ny, 1);
  base_walls_generation_ += 1;
  // Rounded up so that the inflation is not narrower than the footprint: a radius of 0.5 at
  // resolution 0.2 gives 3 cells, so one occupied column blocks a square of 7 by 7.
  const int g = static_cast<int>(std::ceil(base_footprint_radius_ / res));
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      bool occupied = false;
      for (int k = k_lo; k <= k_hi && !occupied; ++k)
        occupied = df->getCellDistance(i, j, k) <= 0.0;
      if (!occupied) continue;
      for (int a = std::max(0, i - g); a <= std::min(nx - 1, i + g); ++a) {
        for (int b = std::max(0, j - g); b <= std::min(ny - 1, j + g); ++b) {
          base_bfs_->setWall(a, b, 0);
        }
      }
    }
  }
}

// After this call base_bfs_ is set, which prepareBaseSearch and makeRootSearch rely on. The
// version is read before the rebuild, so a change that arrives during it leaves an older number on
// record and causes another rebuild.
void MobileBaseBFSHeuristic::makeBaseWallsCurrent() {
  const std::uint64_t version = planning_world_->sceneVersion();
  if (base_bfs_ && !rebuild_base_walls_ && base_scene_version_ == version) return;
  rebuildBaseWalls();
  base_scene_version_ = version;
  rebuild_base_walls_ = false;
}

// Uses goal_pose_, so the goal setters call this after the BFSHeuristic setter.
void MobileBaseBFSHeuristic::prepareBaseSearch() {
  makeBaseWallsCurrent();
  const auto& df = occupancy_grid_->getDistanceField();
  const int nx = df->numCellsX();
  const int ny = df->numCellsY();
  const double res = df->resolution;
  const Eigen::Vector3d goal = goal_pose_.translation();
  int gi = 0;
  int gj = 0;
  int gk = 0;
  df->worldToGrid(goal.x(), goal.y(), df->origin_z, gi, gj, gk);
  // Rounding down loses no cell, because the disc test below works on whole cell offsets. With
  // reach 1.0 and resolution 0.3 this is 3: offset (3, 1) is 0.95 away and kept, (3, 2) is 1.08
  // away and left out.
  const int r = static_cast<int>(std::floor(arm_reach_ / res));
  const double reach2 = arm_reach_ * arm_reach_;
  std::vector<dova::BFS_3D::Cell> cells;
  for (int i = std::max(0, gi - r); i <= std::min(gi + r, nx - 1); ++i) {
    for (int j = std::max(0, gj - r); j <= std::min(gj + r, ny - 1); ++j) {
      const double dx = res * (i - gi);
      const double dy = res * (j - gj);
      if (dx * dx + dy * dy <= reach2 && !base_bfs_->isWall(i, j, 0)) cells.push_back({i, j, 0});
    }
  }
  if (cells.empty()) {
    // Without a search baseCellDistance returns -1, which switches the base term off. The next
    // request for walls builds them afresh.
    base_bfs_.reset();
    rebuild_base_walls_ = true;
    return;
  }
  // All start cells go into one search, so a cell's distance is the one to the nearest of them.
  base_bfs_->run(cells);
}

int MobileBaseBFSHeuristic::baseCellDistance(const std::vector<double>& state) {
  if (!base_bfs_) return -1;
  int ci = 0;
  int cj = 0;
  if (!baseCell(state, ci, cj)) return -1;
  // The search reports two more cells per axis than the floor plan has, so they are taken off
  // before the range check.
  const int nx = base_bfs_->getDimX() - 2;
  const int ny = base_bfs_->getDimY() - 2;
  if (ci < 0 || cj < 0 || ci >= nx || cj >= ny) return -1;
  const int d = base_bfs_->getDistance(ci, cj, 0);
  if (reachable(d)) return d;
  // The base stands in an inflated wall or an unreachable pocket: the nearest
  // reachable ring around it.
  const double res = occupancy_grid_->getDistanceField()->resolution;
  // One ring more than the inflation half-width, so that a base inside the inflated margin can
  // still find a cell beyond it.
  const int rings = static_cast<int>(std::ceil(base_footprint_radius_ / res)) + 1;
  for (int ring = 1; ring <= rings; ++ring) {
    int best = INT_MAX;
    for (int i = std::max(0, ci - ring); i <= std::min(nx - 1, ci + ring); ++i) {
      for (int j = std::max(0, cj - ring); j <= std::min(ny - 1, cj + ring); ++j) {
        // Visit only the border of the square; its inside was covered by the smaller rings and the
        // first lookup.
        if (std::max(std::abs(i - ci), std::abs(j - cj)) != ring) continue;
        const int t = base_bfs_->getDistance(i, j, 0);
        if (reachable(t)) best = std::min(best, t);
      }
    }
    // The nearest ring with a reachable cell decides, and the steps to it are added: ring 2 with a
    // best distance of 10 gives 12.
    if (best != INT_MAX) return ring + best;
  }
  return -1;
}

bool MobileBaseBFSHeuristic::getHeuristic(const std::vector<double>& s, double& dist) {
  double h = 0.0;
  const bool ok = BFSHeuristic::getHeuristic(s, h);
  // A failure or an unreachable end-effector goal is passed on unchanged; the terms below can only
  // raise a usable value.
  if (!ok || h >= kUnreachable) {
    dist = h;
    return ok;
  }
  const int c = baseCellDistance(s);
  if (c >= 0) h = std::max(h, baseCostPerCell() * static_cast<double>(c));
  // The joint term needs a goal state of the same size. A goal condition without a representative
  // state leaves goal_state_ empty, which turns the term off.
  if (!joint_limits_.empty() && goal_state_.size() == s.size() &&
      joint_limits_.size() >= s.size()) {
    for (size_t i = 0; i < s.size(); ++i) {
      const double v = joint_limits_[i];
      if (std::isfinite(v) && v > 0.0) h = std::max(h, std::abs(s[i] - goal_state_[i]) / v);
    }
  }
  // The raised value must not be mistaken for the kUnreachable marker tested above.
  dist = boundBelowUnreachable(h);
  return true;
}

void MobileBaseBFSHeuristic::setGoalStateValue(const std::vector<double>& goal) {
  BFSHeuristic::setGoalStateValue(goal);
  goal_state_ = goal;
  prepareBaseSearch();
}

void MobileBaseBFSHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  // Read before the condition is moved on. Falling back to an empty vector removes the state of an
  // earlier goal.
  goal_state_ = representativeStateOf(condition).value_or(std::vector<double>{});
  BFSHeuristic::setGoalCondition(std::move(condition));
  prepareBaseSearch();
}

std::shared_ptr<dova::BFS_3D> MobileBaseBFSHeuristic::makeRootSearch(
    const std::vector<double>& state) {
  makeBaseWallsCurrent();
  const auto& df = occupancy_grid_->getDistanceField();
  const int nx = df->numCellsX();
  const int ny = df->numCellsY();
  int ci = 0;
  int cj = 0;
  if (!baseCell(state, ci, cj) || ci < 0 || cj < 0 || ci >= nx || cj >= ny) return nullptr;
  if (base_bfs_->isWall(ci, cj, 0)) {
    // The window reaches twice the inflation half-width to each side. The free cell with the
    // smallest squared offset wins, and on a tie the first one found stays.
    const int o = 2 * static_cast<int>(std::ceil(base_footprint_radius_ / df->resolution));
    int best = INT_MAX;
    int bi = -1;
    int bj = -1;
    for (int i = std::max(0, ci - o); i <= std::min(ci + o, nx - 1); ++i) {
      for (int j = std::max(0, cj - o); j <= std::min(cj + o, ny - 1); ++j) {
        if (base_bfs_->isWall(i, j, 0)) continue;
        const int d2 = (i - ci) * (i - ci) + (j - cj) * (j - cj);
        if (d2 < best) {
          best = d2;
          bi = i;
          bj = j;
        }
      }
    }
    if (bi < 0) return nullptr;
    ci = bi;
    cj = bj;
  }
  // A separate object leaves the goal search in base_bfs_ undisturbed. Its walls are a copy, so
  // later rebuilds do not reach it and holders must compare baseWallsGeneration.
  auto search = std::make_shared<dova::BFS_3D>(nx, ny, 1);
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      if (base_bfs_->isWall(i, j, 0)) search->setWall(i, j, 0);
    }
  }
  search->run(ci, cj, 0);
  return search;
}

}  // namespace qel
