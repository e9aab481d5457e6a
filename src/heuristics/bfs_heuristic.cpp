/*
 * Values robot states by how many grid cells their end effector is from the goal, counted by a
 * breadth-first search started at the goal cell. A goal setter fills goal_pose_, then
 * acceptGoalPosition checks the cell and setGoalCell rebuilds the walls if the scene version moved
 * and starts the search. The value methods afterwards turn a pose into a cell, read its distance
 * through cellValue and bound it, so a goal must be accepted first. Without a pose function, poses
 * come from setting joint positions on articulation_, so evaluating a state changes that object.
 */
#include "heuristics/bfs_heuristic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "kinematics/utils.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"
#include "search/conditions/state_equality_condition.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Angle between two orientations in [0, pi].
double rotationAngle(const Eigen::Matrix3d& goal, const Eigen::Matrix3d& current) {
  // The transpose inverts the goal rotation, so q is the turn between the two. q and -q are the
  // same turn; abs(w) picks the shorter way round and keeps atan2 within [0, pi/2]. A 270 degree
  // turn has w = -0.707 and a vector part of length 0.707, and comes out as 2 * 45 = 90 degrees.
  const Eigen::Quaterniond q(Eigen::Matrix3d(goal.transpose() * current));
  return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
}

// Takes the angles in the order mapped states store them and hands them on yaw first, as the
// utility takes them.
Eigen::Matrix3d rotationOfAngles(double roll, double pitch, double yaw) {
  return utils::yawPitchRollToQuaternion(yaw, pitch, roll).toRotationMatrix();
}

}  // namespace

BFSHeuristic::BFSHeuristic(std::shared_ptr<dova::OccupancyGrid> grid,
                           std::shared_ptr<PlanningWorldTpl<double>> world,
                           const std::string& articulation_name)
    : planning_world_(std::move(world)), articulation_name_(articulation_name) {
  // Tested on the member, since the parameter has been moved from by now.
  if (!planning_world_) {
    throw std::runtime_error("BFSHeuristic: no planning world given for articulation '" +
                             articulation_name + "'.");
  }
  articulation_ = requireArticulation(planning_world_.get(), articulation_name, "BFSHeuristic");
  if (!grid || !grid->getDistanceField()) {
    throw std::runtime_error("BFSHeuristic: no occupancy grid given for articulation '" +
                             articulation_name + "'.");
  }
  // rebuildWalls reads the grid, so it must be stored first. The scene version is recorded along
  // with the walls so that setGoalCell can tell when they are out of date.
  occupancy_grid_ = std::move(grid);
  rebuildWalls();
  scene_version_ = planning_world_->sceneVersion();
  goal_set_ = false;
}

BFSHeuristic::~BFSHeuristic() = default;

// Values below 32766 pass unchanged, as does NaN, which fails the comparison. Above that the
// excess becomes a fraction added to the knee: 400 cells at cost 100 give 40000, an excess of
// 7234, and 32766 + 7234 / 40001, about 32766.18.
double BFSHeuristic::boundBelowUnreachable(double value) {
  constexpr double kKnee = kUnreachable - 1.0;
  if (!(value >= kKnee)) return value;
  const double excess = value - kKnee;
  return kKnee + excess / (excess + kUnreachable);
}

Eigen::Isometry3d BFSHeuristic::computeEEPose(const std::vector<double>& state) {
  const auto t0 = Clock::now();
  Eigen::Isometry3d pose;
  if (ee_pose_function_) {
    pose.matrix() = ee_pose_function_(state);
  } else {
    articulation_->setQpos(
        Eigen::Map<const Eigen::VectorXd>(state.data(), static_cast<Eigen::Index>(state.size())),
        false);
    pose = articulation_->getCurrEEPose();
  }
  fk_calls_ += 1;
  fk_time_ += secondsSince(t0);
  return pose;
}

// Ignores an installed pose function: goal states are posed by the articulation even while
// computeEEPose uses the function.
Eigen::Isometry3d BFSHeuristic::goalPoseOfState(const std::vector<double>& state) {
  articulation_->setQpos(
      Eigen::Map<const Eigen::VectorXd>(state.data(), static_cast<Eigen::Index>(state.size())),
      false);
  return articulation_->getCurrEEPose();
}

void BFSHeuristic::rebuildWalls() {
  const auto& df = occupancy_grid_->getDistanceField();
  const int nx = df->numCellsX();
  const int ny = df->numCellsY();
  const int nz = df->numCellsZ();
  // Replacing the object discards the previous search, so a new one has to run before distances
  // are read again; setGoalCell does so after each rebuild it makes. The new object also needs the
  // attractor flag set anew.
  bfs_ = std::make_unique<dova::BFS_3D>(nx, ny, nz);
  bfs_->track_attractors = track_attractors_;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k) {
        // The threshold is inclusive, and a change to wall_threshold_ takes effect only at the
        // next rebuild.
        if (df->getCellDistance(i, j, k) <= wall_threshold_) bfs_->setWall(i, j, k);
      }
    }
  }
}

bool BFSHeuristic::isCellInSearchGrid(int x, int y, int z) const {
  // The search's dimensions are two larger per axis than the grid's cell counts, so an axis of 100
  // cells accepts indices 0 to 99.
  return x >= 0 && y >= 0 && z >= 0 && x < bfs_->getDimX() - 2 && y < bfs_->getDimY() - 2 &&
         z < bfs_->getDimZ() - 2;
}

// Does no range check of its own; test the result with isCellInSearchGrid before using it as an
// index.
BFSHeuristic::GridCell BFSHeuristic::worldToCell(const Eigen::Vector3d& p) const {
  GridCell c;
  occupancy_grid_->getDistanceField()->worldToGrid(p.x(), p.y(), p.z(), c.x, c.y, c.z);
  return c;
}

void BFSHeuristic::setGoalCell(int x, int y, int z) {
  const std::uint64_t version = planning_world_->sceneVersion();
  const bool scene_moved = version != scene_version_;
  if (scene_moved) {
    rebuildWalls();
    scene_version_ = version;
  }
  const GridCell cell{x, y, z};
  // An unchanged goal cell keeps its finished or running search. The goal_set_ test matters after
  // clearGoal, which empties goal_cells_ but keeps last_goal_cell_: returning here then would
  // leave no goal cell.
  if (has_last_goal_cell_ && cell == last_goal_cell_ && !scene_moved && goal_set_) return;
  goal_cells_.assign(1, cell);
  // Walls must be current by now, because wallsAroundGoal reads them to find which ones to open
  // for this goal.
  bfs_->runLazily(x, y, z, wallsAroundGoal(cell));
  bfs_runs_ += 1;
  last_goal_cell_ = cell;
  has_last_goal_cell_ = true;
}

std::vector<dova::BFS_3D::Cell> BFSHeuristic::wallsAroundGoal(const GridCell& goal) const {
  std::vector<dova::BFS_3D::Cell> out;
  if (!bfs_->isWall(goal.x, goal.y, goal.z)) return out;
  const auto free = [this](int x, int y, int z) {
    // The range test comes first so that isWall is never asked about a cell outside the grid.
    return isCellInSearchGrid(x, y, z) && !bfs_->isWall(x, y, z);
  };
  const double res = occupancy_grid_->getDistanceField()->resolution;
  // Rounded up to whole cells and at least 1: a resolution of 0.03 gives ceil(3.33) = 4 cells.
  const int widest = std::max(1, static_cast<int>(std::ceil(kGoalPocketReach / res)));
  // Visits the whole cube but tests only its shell, the offsets whose largest component is exactly
  // r. Smaller cubes were tested in earlier rounds.
  const auto faceHoldsFreeCell = [&](int r) {
    for (int i = -r; i <= r; ++i)
      for (int j = -r; j <= r; ++j)
        for (int k = -r; k <= r; ++k)
          if (std::max({std::abs(i), std::abs(j), std::abs(k)}) == r &&
              free(goal.x + i, goal.y + j, goal.z + k))
            return true;
    return false;
  };
  // The smallest cube round the goal whose faces hold a free cell.
  int reach = 1;
  while (reach < widest && !faceHoldsFreeCell(reach)) ++reach;
  // Its inside, up to the face neighbours of that free cell.
  for (int i = 1 - reach; i < reach; ++i)
    for (int j = 1 - reach; j < reach; ++j)
      for (int k = 1 - reach; k < reach; ++k) {
        // Offsets stop at reach - 1, so reach 1 opens the goal cell alone and reach 3 covers
        // offsets -2 to 2. If no free cell turned up, reach ends at widest and that cube's inside
        // is opened all the same.
        const int x = goal.x + i, y = goal.y + j, z = goal.z + k;
        if (isCellInSearchGrid(x, y, z) && bfs_->isWall(x, y, z)) out.push_back({x, y, z});
      }
  return out;
}

std::string BFSHeuristic::goalOutsideGridMessage(double x, double y, double z) const {
  const auto& df = occupancy_grid_->getDistanceField();
  // A position belongs to the cell whose centre is nearest, the first centre
  // at the origin: the cells cover half a cell more below and half a cell
  // less above than [origin, origin + size].
  const double res = df->resolution;
  auto range = [res](double origin, int cells) {
    std::ostringstream r;
    // With origin 0, resolution 0.02 and 50 cells this prints [-0.01, 0.99).
    r << "[" << origin - 0.5 * res << ", " << origin + (cells - 0.5) * res << ")";
    return r.str();
  };
  std::ostringstream out;
  out << "BFS heuristic: the goal end-effector position (" << x << ", " << y << ", " << z
      << ") is outside the cells of the occupancy grid, x " << range(df->origin_x, df->numCellsX())
      << ", y " << range(df->origin_y, df->numCellsY()) << ", z "
      << range(df->origin_z, df->numCellsZ())
      << ". Construct the PlannerInterface with a GridConfig that covers the workspace.";
  return out.str();
}

void BFSHeuristic::clearGoal() {
  goal_set_ = false;
  goal_cells_.clear();
}

void BFSHeuristic::acceptGoalPosition(const Eigen::Vector3d& p) {
  const GridCell cell = worldToCell(p);
  // Checked before setGoalCell, which indexes the walls with this cell.
  if (!isCellInSearchGrid(cell.x, cell.y, cell.z)) {
    clearGoal();
    throw std::runtime_error(goalOutsideGridMessage(p.x(), p.y(), p.z()));
  }
  setGoalCell(cell.x, cell.y, cell.z);
  // Set last, so that setGoalCell still sees whether the previous goal was valid.
  goal_set_ = true;
}

void BFSHeuristic::setGoalStateValue(const std::vector<double>& goal) {
  try {
    goal_condition_ = std::make_shared<StateEqualityCondition>(goal);
    goal_pose_ = goalPoseOfState(goal);
    const Eigen::Vector3d p = goal_pose_.translation();
    // Only the position goes into the mapped goal; the orientation is kept in goal_pose_, where
    // cellValue reads it.
    goal_state_mapped_ = {p.x(), p.y(), p.z(), 0.0, 0.0, 0.0};
    acceptGoalPosition(p);
  } catch (...) {
    clearGoal();
    throw;
  }
}

void BFSHeuristic::setGoalCondition(std::shared_ptr<Condition> condition) {
  try {
    goal_condition_ = condition;
    double roll = 0.0;
    double pitch = 0.0;
    double yaw = 0.0;
    // A mapped pose takes precedence over a joint state. One with fewer than six values makes at()
    // throw after goal_pose_ is partly written, and the handler below then clears the goal.
    if (const auto mapped = representativeStateMappedOf(condition)) {
      const std::vector<double>& m = *mapped;
      goal_pose_.translation().x() = m.at(0);
      goal_pose_.translation().y() = m.at(1);
      goal_pose_.translation().z() = m.at(2);
      roll = m.at(3);
      pitch = m.at(4);
      yaw = m.at(5);
    } else if (const auto state = representativeStateOf(condition)) {
      const Eigen::Isometry3d pose = goalPoseOfState(*state);
      goal_pose_.translation() = pose.translation();
      const Eigen::Vector3d angles = utils::rotationToRollPitchYaw(pose.linear());
      roll = angles[0];
      pitch = angles[1];
      yaw = angles[2];
    } else {
      throw std::runtime_error(
          "Goal condition does not have a representative state or mapped state mixin.");
    }
    goal_pose_.linear() = rotationOfAngles(roll, pitch, yaw);
    acceptGoalPosition(goal_pose_.translation());
  } catch (...) {
    clearGoal();
    throw;
  }
}

// Counts as a forward-kinematics call. The start cell is stored even when it lies outside the
// grid.
void BFSHeuristic::setStartStateValue(const std::vector<double>& start) {
  start_state_ = start;
  start_cell_ = worldToCell(computeEEPose(start).translation());
}

bool BFSHeuristic::cellValue(const GridCell& cell, const Eigen::Matrix3d* rotation,
                             double& value) const {
  if (!isCellInSearchGrid(cell.x, cell.y, cell.z)) return false;
  const int d = bfs_->getDistance(cell.x, cell.y, cell.z);
  // Both a negative distance and the search's own unreachable mark count as no path; value is then
  // left unwritten.
  if (d < 0 || d == dova::BFS_3D::kUnreachable) return false;
  value = cost_per_cell_ * static_cast<double>(d);
  // The orientation term is added only while the distance part is below kUnreachable: at cost 100,
  // 327 cells (32700) still get it and 328 cells (32800) do not.
  if (value < kUnreachable && orientation_weight_ > 0.0 && rotation != nullptr) {
    value += orientation_weight_ * rotationAngle(goal_pose_.linear(), *rotation);
  }
  return true;
}

bool BFSHeuristic::getHeuristic(const std::vector<double>& s, double& dist) {
  if (!isGoalSet()) {
    throw std::runtime_error(
        "Goal is not set in BFS heuristic! It must be set prior to calling getHeuristic");
  }
  const auto t0 = Clock::now();
  const Eigen::Isometry3d pose = computeEEPose(s);
  const Eigen::Matrix3d rotation = pose.linear();
  double value = 0.0;
  // An unreachable state is no failure: the method still returns true, with dist at kUnreachable.
  dist = cellValue(worldToCell(pose.translation()), &rotation, value) ? boundBelowUnreachable(value)
                                                                      : kUnreachable;
  heuristic_calls_ += 1;
  // Includes the time of computeEEPose, so this total overlaps fk_time_.
  heuristic_time_ += secondsSince(t0);
  return true;
}

bool BFSHeuristic::pairReachesGoalCell(const std::vector<double>& s1,
                                       const std::vector<double>& s2) {
  if (s1.size() != s2.size()) {
    throw std::runtime_error("getHeuristic (bfs) needs both states to have the same size.");
  }
  // With no goal set, goal_cells_ is empty and the pair is refused with false instead of an
  // exception.
  const GridCell cell = worldToCell(computeEEPose(s2).translation());
  for (const GridCell& goal : goal_cells_) {
    if (goal == cell) return true;
  }
  console::info() << "getHeuristic between two random states with BFS is not supported!";
  return false;
}

bool BFSHeuristic::getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                                double& dist) {
  if (!pairReachesGoalCell(s1, s2)) return false;
  // A virtual call: a subclass that changes the one-state form is reached from here too.
  return getHeuristic(s1, dist);
}

bool BFSHeuristic::getHeuristicMapped(const std::vector<double>& m, double& dist) {
  if (!isGoalSet()) {
    throw std::runtime_error(
        "Goal is not set in BFS heuristic! It must be set prior to calling getHeuristic");
  }
  const GridCell cell = worldToCell(Eigen::Vector3d(m.at(0), m.at(1), m.at(2)));
  double value = 0.0;
  bool reachable;
  // Three to five values are taken as a position alone and get no orientation term; fewer than
  // three already threw in at() above.
  if (m.size() >= 6) {
    const Eigen::Matrix3d rotation = rotationOfAngles(m[3], m[4], m[5]);
    reachable = cellValue(cell, &rotation, value);
  } else {
    reachable = cellValue(cell, nullptr, value);
  }
  dist = reachable ? boundBelowUnreachable(value) : kUnreachable;
  return true;
}

std::vector<double> BFSHeuristic::getGoalPoseVector() const {
  const Eigen::Matrix3d r = goal_pose_.linear();
  const Eigen::Vector3d p = goal_pose_.translation();
  double yaw = std::atan2(r(1, 0), r(0, 0));
  const double c2 = std::sqrt(r(2, 1) * r(2, 1) + r(2, 2) * r(2, 2));
  double pitch;
  // Each rotation has two sets of angles; a negative yaw switches to the other by adding pi and
  // negating the cosine of the pitch. A pure yaw of -90 degrees becomes yaw 90 with pitch and roll
  // each half a turn.
  if (yaw < 0.0) {
    yaw += utils::kPi;
    pitch = std::atan2(-r(2, 0), -c2);
  } else {
    pitch = std::atan2(-r(2, 0), c2);
  }
  const double s = std::sin(yaw);
  const double c = std::cos(yaw);
  // Derived from the yaw chosen above, so the three angles still describe the same rotation, also
  // when pitch is near 90 degrees.
  const double roll = std::atan2(s * r(0, 2) - c * r(1, 2), c * r(1, 1) - s * r(0, 1));
  return {p.x(), p.y(), p.z(), roll, pitch, yaw};
}

void BFSHeuristic::setTrackAttractors(bool on) {
  // The last search recorded no attractors, so forgetting its cell makes the next setGoalCell
  // search again even for the same goal.
  if (on && !track_attractors_) has_last_goal_cell_ = false;
  track_attractors_ = on;
  bfs_->track_attractors = on;
}

void BFSHeuristic::addWorkCounters(std::unordered_map<std::string, double>& stats) const {
  stats["heuristic_fk_calls"] += static_cast<double>(fk_calls_);
  stats["heuristic_fk_time"] += fk_time_;
  stats["heuristic_evaluations"] += static_cast<double>(heuristic_calls_);
  stats["heuristic_time"] += heuristic_time_;
  stats["heuristic_bfs_runs"] += static_cast<double>(bfs_runs_);
  stats["heuristic_bfs_instances"] += 1.0;
}

// bfs_runs_ must not be reset here: BFSRemoveTimeHeuristic compares it to detect a new search, and
// a restarted count could match that of an older one.
void BFSHeuristic::resetWorkCounters() {
  fk_calls_ = 0;
  fk_time_ = 0.0;
  heuristic_calls_ = 0;
  heuristic_time_ = 0.0;
}

}  // namespace qel
