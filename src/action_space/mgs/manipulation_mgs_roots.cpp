/*
 * Produces root configurations for the search by solving IK at attractor points taken from a BFS
 * heuristic. initRootGeneration fills the attractor queue or restores it from the cache,
 * solveNextBatch turns queue entries into jobs for solveRoot, and generateRandomState and
 * generateRootNear hand the results out. prepareRoots and rootAvailability run the same steps on
 * one background thread. The queue, root lists and failure count have no lock of their own, so the
 * background thread has to be joined before another thread touches them.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>

#include <Eigen/Geometry>

#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "kinematics/utils.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {
namespace {

// When the cache is full it is emptied as a whole; there is no eviction of single entries.
constexpr std::size_t kRootCacheCapacity = 64;
// Finite, so that multiplying it by the grid resolution still gives an ordinary large number that
// loses every "is it nearer" comparison.
constexpr double kUnreachableCells = 2147483647.0;

// Uniform in [0, 1) from two 32-bit draws.
double unitDraw(std::mt19937& rng) {
  const double a = static_cast<double>(rng());
  const double b = static_cast<double>(rng());
  // The first draw forms the low 32 bits and the second the high 32 bits; the factor is 2^-64.
  return (a + b * 4294967296.0) * 5.421010862427522e-20;
}

// Batches take the queue's front and back in turn: the attractors, best
// first, are laid out so that they are taken in that order.
std::vector<std::array<double, 3>> twoEndedQueue(const std::vector<Eigen::Vector3d>& best_first) {
  // Even ranks fill the queue from the front and odd ranks from the back: A B C D E is stored as A
  // C E D B. Taking front, back, front and so on then yields A B C D E, provided that the first
  // take is from the front.
  std::vector<std::array<double, 3>> queue(best_first.size());
  std::size_t front = 0, back = queue.size();
  for (std::size_t i = 0; i < best_first.size(); ++i) {
    const Eigen::Vector3d& p = best_first[i];
    queue[i % 2 == 0 ? front++ : --back] = {p.x(), p.y(), p.z()};
  }
  return queue;
}

}  // namespace

bool ManipulationMGSActionSpace::RootCacheKey::operator<(const RootCacheKey& o) const {
  // Doubles are compared exactly, so a start or goal that differs in the last bit is a different
  // cache key.
  return std::tie(scene_version, start, goal_pose) <
         std::tie(o.scene_version, o.start, o.goal_pose);
}

// ---- threads -------------------------------------------------------------------

void ManipulationMGSActionSpace::joinRootThread() {
  // The join has to precede the look at root_failure_: it waits for the thread's last write and
  // makes it visible here.
  if (root_thread_.joinable()) root_thread_.join();
  active_root_world_ = nullptr;
  if (root_failure_) {
    // Cleared before the rethrow so that one failure is reported once and later calls can go on.
    std::exception_ptr failure = root_failure_;
    root_failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void ManipulationMGSActionSpace::finishRootPreparation() { joinRootThread(); }

// Needs root_thread_ to be already joined, because assigning to a std::thread that is still
// joinable terminates the program. prepareRoots and rootAvailability both join first.
template <class Work>
void ManipulationMGSActionSpace::launchRootThread(Work work) {
  // Set before the thread exists. Set afterwards, it could overwrite the false of a thread that
  // had already finished, and rootAvailability would report work in progress for good.
  root_work_busy_.store(true, std::memory_order_release);
  try {
    root_thread_ = std::thread([this, work]() mutable {
      try {
        // Makes rootWorkWorld return the private copy while the background work runs, so the batch
        // stays off the arm's own world.
        active_root_world_ = &root_world_;
        work();
      } catch (...) {
        // An exception leaving a thread function would terminate the program; it is kept for
        // joinRootThread to rethrow.
        root_failure_ = std::current_exception();
      }
      active_root_world_ = nullptr;
      // Cleared last, after the results and any failure are written. The release pairs with the
      // acquire in rootAvailability.
      root_work_busy_.store(false, std::memory_order_release);
    });
  } catch (...) {
    // No thread was started that could clear the flag.
    root_work_busy_.store(false, std::memory_order_release);
    throw;
  }
}

ManipulationMGSActionSpace::PrivateWorld& ManipulationMGSActionSpace::rootWorkWorld() {
  if (active_root_world_) return *active_root_world_;
  // The slot is rebuilt when the arm's world object has been replaced. The version is read anew on
  // every call, since the scene can change within the same world.
  if (!main_slot_.world || main_slot_.world != arm().world()) main_slot_ = mainWorld();
  main_slot_.version = arm().world()->sceneVersion();
  return main_slot_;
}

// ---- helpers -------------------------------------------------------------------

Eigen::Vector3d ManipulationMGSActionSpace::eePositionIn(PlanningWorldTpl<double>& world,
                                                         const StateType& q) {
  // Leaves the world's joints at q. The world must therefore belong to the calling thread, and
  // code that relies on its earlier joint values has to set them again.
  const StateType joints = jointPart(q);
  world.setQpos(
      arm().articulationName(),
      Eigen::Map<const Eigen::VectorXd>(joints.data(), static_cast<Eigen::Index>(joints.size())));
  return world.getArticulation(arm().articulationName())->getCurrEEPose().translation();
}

double ManipulationMGSActionSpace::obstacleDistance(const Eigen::Vector3d& p) const {
  const auto& field = arm().bfsHeuristic()->occupancy_grid_->getDistanceField();
  return field->getDistanceFromPoint(p.x(), p.y(), p.z());
}

Eigen::Vector3d ManipulationMGSActionSpace::obstacleDistanceGradient(
    const Eigen::Vector3d& p) const {
  const double res = arm().bfsHeuristic()->occupancy_grid_->getDistanceField()->resolution;
  Eigen::Vector3d g;
  // Central differences over one cell to either side. With a resolution of 0.02 and distances of
  // 0.10 and 0.06, the component is 0.04 / 0.04 = 1. The vector points towards more free space and
  // is zero where the field is flat.
  for (int k = 0; k < 3; ++k) {
    Eigen::Vector3d a = p, b = p;
    a[k] += res;
    b[k] -= res;
    g[k] = (obstacleDistance(a) - obstacleDistance(b)) / (2.0 * res);
  }
  return g;
}

// Counts in cells; callers multiply by the resolution to compare with lengths. A missing BFS, a
// point outside the search grid and an unreached cell all give kUnreachableCells.
double ManipulationMGSActionSpace::bfsDistance(const Eigen::Vector3d& p) const {
  const auto& df = arm().bfsHeuristic()->occupancy_grid_->getDistanceField();
  int x = 0, y = 0, z = 0;
  df->worldToGrid(p.x(), p.y(), p.z(), x, y, z);
  const auto& bfs = arm().bfsHeuristic()->bfs_;
  if (!bfs || !arm().bfsHeuristic()->isCellInSearchGrid(x, y, z)) return kUnreachableCells;
  const int d = bfs->getDistance(x, y, z);
  return d == dova::BFS_3D::kUnreachable ? kUnreachableCells : static_cast<double>(d);
}

void ManipulationMGSActionSpace::printRootFailure(const RootJob& job, const char* tail) const {
  Eigen::Vector3d p(job.x, job.y, job.z);
  console::warning() << "[MGS] IK failed for attractor at " << p << tail;
}

void ManipulationMGSActionSpace::recordRootClearance(const StateType& root, bool below) {
  // Computed before taking the lock, which then covers just the shared figures. This moves the
  // joints of the arm's own world.
  const double clearance = obstacleDistance(eePositionIn(*arm().world(), root));
  std::lock_guard<std::mutex> lock(root_figures_mutex_);
  root_figures_.clearances.push_back(clearance);
  if (below) root_figures_.below_clearance += 1;
}

// ---- setup ---------------------------------------------------------------------

void ManipulationMGSActionSpace::initRootGeneration(const StateType& start, const StateType& goal,
                                                    PrivateWorld& pw) {
  // Marks the generator as set up, so later calls of the handing-out methods continue with the
  // existing queue.
  root_generation_ready_ = true;
  root_start_ = start;
  PlanningWorldTpl<double>& world = *pw.world;
  {
    const StateType joints = jointPart(start);
    world.setQpos(
        arm().articulationName(),
        Eigen::Map<const Eigen::VectorXd>(joints.data(), static_cast<Eigen::Index>(joints.size())));
    const Eigen::Isometry3d T = world.getArticulation(arm().articulationName())->getCurrEEPose();
    const Eigen::Vector3d p = T.translation();
    const Eigen::Vector3d rpy = utils::rotationToRollPitchYaw(T.linear());
    // Position first, then roll, pitch and yaw; solveRoot reads the two halves by these indices.
    start_ee_pose_ = {p.x(), p.y(), p.z(), rpy[0], rpy[1], rpy[2]};
  }
  const std::vector<double> goal_pose = arm().bfsHeuristic()->getGoalPoseVector();
  RootCacheKey key{start, goal_pose, pw.version};
  auto hit = root_cache_.find(key);
  if (hit != root_cache_.end()) {
    // The pointer lets later batches write their progress back into this entry.
    current_root_cache_entry_ = &hit->second;
    // The scene version does not count every change (joint values of other
    // arms, say): cached roots are checked again in this world.
    cached_roots_.clear();
    for (const StateType& root : hit->second.roots) {
      // Roots that fail here are skipped for this run but stay in the cache entry, so they can
      // pass again once the scene allows them.
      if (isStateValidIn(pw, root)) cached_roots_.push_back(root);
    }
    // Resumes where the earlier run with this key stopped: attractors already tried are not
    // repeated, and the next end and job number carry on.
    attractor_queue_ = hit->second.attractors;
    take_from_back_ = hit->second.take_from_back;
    next_root_job_id_ = hit->second.next_job_id;
    goal_configuration_ = hit->second.goal_configuration;
    return;
  }

  {
    // A temporary heuristic on the same occupancy grid does the attractor tracking, so the goal
    // and start of the arm's own heuristic are not changed.
    BFSHeuristic attractors(arm().bfsHeuristic()->occupancy_grid_, pw.world,
                            arm().articulationName());
    attractors.setTrackAttractors(true);
    attractors.setStartStateValue(start);
    if (const auto condition = arm().bfsHeuristic()->getGoalCondition()) {
      attractors.setGoalCondition(condition);
    } else {
      attractors.setGoalStateValue(goal);
    }
    attractor_queue_ = twoEndedQueue(attractors.getAttractors());
  }

  goal_configuration_ = goal;
  // A goal equal to the start offers no separate seed for jobs taken from the back. IK for the
  // goal pose supplies one; if it fails, the start serves as seed for both ends.
  if (goal == start) {
    StateType q;
    if (inverseKinematicsIn(world, goal_pose, start, q)) {
      wrapAnglesToLimits(q);
      goal_configuration_ = q;
    }
  }
  // Clearing invalidates current_root_cache_entry_, which is why it is set again right after the
  // insertion.
  if (root_cache_.size() >= kRootCacheCapacity) root_cache_.clear();
  RootCacheEntry entry;
  entry.attractors = attractor_queue_;
  entry.goal_configuration = goal_configuration_;
  current_root_cache_entry_ = &(root_cache_[key] = std::move(entry));
}

// ---- root jobs -----------------------------------------------------------------

ManipulationMGSActionSpace::RootResult ManipulationMGSActionSpace::solveRoot(const RootJob& job,
                                                                             PrivateWorld& pw) {
  // Tries the attractor and points pushed away from obstacles with both orientations, then
  // restarts from random seeds. It reads shared members but changes just the world it is given, so
  // several jobs may run at once if their worlds differ.
  RootResult result;
  const double res = arm().bfsHeuristic()->occupancy_grid_->getDistanceField()->resolution;
  const Eigen::Vector3d attractor(job.x, job.y, job.z);
  const std::vector<double> goal_pose = arm().bfsHeuristic()->getGoalPoseVector();

  Eigen::Vector3d start_rpy(start_ee_pose_[3], start_ee_pose_[4], start_ee_pose_[5]);
  const Eigen::Vector3d goal_rpy =
      utils::rotationToRollPitchYaw(arm().bfsHeuristic()->goal_pose_.linear());
  const Eigen::Vector3d start_pos(start_ee_pose_[0], start_ee_pose_[1], start_ee_pose_[2]);
  std::vector<Eigen::Vector3d> orientations{start_rpy, goal_rpy};
  // Puts the goal orientation first when the BFS distance is shorter than the straight line to the
  // start. At a resolution of 0.02, 20 cells are 0.4, less than a start 0.7 away. An unreachable
  // attractor keeps the start orientation first.
  if (bfsDistance(attractor) * res < (attractor - start_pos).norm()) {
    std::swap(orientations[0], orientations[1]);
  }
  const StateType& seed = job.from_back ? goal_configuration_ : root_start_;

  std::vector<Eigen::Vector3d> candidates{attractor};
  // Each step moves two cells up the distance gradient, 0.04 at a resolution of 0.02. A nearly
  // zero gradient has no usable direction and would make the division meaningless, so pushing ends
  // there.
  for (int step = 0; step < root_push_steps_; ++step) {
    const Eigen::Vector3d g = obstacleDistanceGradient(candidates.back());
    const double len = g.norm();
    if (len < 1e-6) break;
    candidates.push_back(candidates.back() + 2.0 * res * g / len);
  }
  std::vector<Eigen::Vector3d> clear;
  for (const auto& p : candidates) {
    // Keeps the order, so the point closest to the original attractor is tried first.
    if (obstacleDistance(p) >= root_clearance_) clear.push_back(p);
  }
  if (clear.empty()) {
    // Without a point of enough clearance, the last pushed one is used and the result is flagged
    // for the statistics.
    result.below_clearance = true;
    clear.push_back(candidates.back());
  }

  auto target = [](const Eigen::Vector3d& p, const Eigen::Vector3d& rpy) {
    return std::vector<double>{p.x(), p.y(), p.z(), rpy[0], rpy[1], rpy[2]};
  };
  for (const auto& rpy : orientations) {
    for (const auto& p : clear) {
      result.ik_attempts += 1;
      if (tryIK(pw, target(p, rpy), seed, result.configuration)) {
        result.found = true;
        return result;
      }
    }
  }
  // Seeding from the job number makes a job's draws independent of the thread or batch that runs
  // it.
  std::mt19937 rng(static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(job.id)) * 7919u + 2654435769u) %
      4294967296u));
  for (int pass = 0; pass < root_ik_restarts_; ++pass) {
    StateType drawn = seed;
    const std::size_t n = std::min(drawn.size(), arm().jointLimits().size());
    for (std::size_t j = 0; j < n; ++j) {
      const auto [lo, hi] = arm().jointLimits()[j];
      // Halfway between the seed and a uniform draw: seed 1, limits -2 and 2 and a draw of 0.25
      // give 0.5 * 1 + 0.5 * -1 = 0. The result stays within the limits if the seed does.
      drawn[j] = 0.5 * seed[j] + 0.5 * (lo + unitDraw(rng) * (hi - lo));
    }
    for (const auto& p : clear) {
      result.ik_attempts += 1;
      // Restarts use the preferred orientation alone, which keeps the cost at one attempt per
      // clear point and pass.
      if (tryIK(pw, target(p, orientations[0]), drawn, result.configuration)) {
        result.found = true;
        return result;
      }
    }
  }
  result.configuration.clear();
  return result;
}

void ManipulationMGSActionSpace::solveNextBatch() {
  // The batch covers what is still missing from the prefetch goal, but not more than the failures
  // left. With a prefetch of 8, 2 handed out, 1 waiting and 3 failures left, 5 are missing and 3
  // are tried. The lower bound of 1 keeps the calling loops moving.
  const int missing =
      std::max(1, root_prefetch_ - roots_handed_out_ - static_cast<int>(fresh_roots_.size()));
  const int n = std::max(1, std::min(root_ik_failure_cap_ - root_ik_failures_, missing));
  std::vector<RootJob> jobs;
  while (static_cast<int>(jobs.size()) < n && !attractor_queue_.empty()) {
    Point p;
    if (take_from_back_) {
      p = attractor_queue_.back();
      attractor_queue_.pop_back();
    } else {
      p = attractor_queue_.front();
      attractor_queue_.erase(attractor_queue_.begin());
    }
    // The job records which end it came from before the flag flips, because solveRoot picks its
    // seed by it.
    jobs.push_back(RootJob{p[0], p[1], p[2], take_from_back_, next_root_job_id_++});
    take_from_back_ = !take_from_back_;
  }
  std::vector<RootResult> results(jobs.size());
  const int k = std::min(root_ik_threads_, static_cast<int>(jobs.size()));
  PrivateWorld& home = rootWorkWorld();
  if (k > 1) {
    // The batch worlds are copied here, before the threads start, from the
    // world this batch runs in.
    {
      std::lock_guard<std::mutex> lock(thread_worlds_mutex_);
      if (thread_worlds_.size() < static_cast<std::size_t>(k)) thread_worlds_.resize(k);
      for (int i = 0; i < k; ++i) {
        PrivateWorld& w = thread_worlds_[i];
        // A copy is reused while its version matches. Resizing and copying happen here because the
        // threads hold references into this vector.
        if (!w.world || w.version != home.version) {
          w = copyOf(home.world);
          w.version = home.version;
        }
      }
    }
    std::vector<std::exception_ptr> failures(k);
    std::vector<std::thread> threads;
    threads.reserve(k);
    try {
      for (int i = 0; i < k; ++i) {
        threads.emplace_back([this, i, k, &jobs, &results, &failures] {
          try {
            PrivateWorld& w = thread_worlds_[i];
            // Threads stride through the jobs: with 7 jobs and 3 threads, thread 0 takes 0, 3 and
            // 6, thread 1 takes 1 and 4. No result has two writers, so no lock is needed.
            for (std::size_t j = i; j < jobs.size(); j += k) results[j] = solveRoot(jobs[j], w);
          } catch (...) {
            failures[i] = std::current_exception();
          }
        });
      }
    } catch (...) {
      // Threads already started use the local vectors, and destroying a joinable std::thread
      // terminates the program, so they are joined before the exception goes on.
      for (auto& t : threads) t.join();
      throw;
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) {
      if (f) std::rethrow_exception(f);
    }
  } else {
    for (std::size_t j = 0; j < jobs.size(); ++j) results[j] = solveRoot(jobs[j], home);
  }
  // Back on one thread and in job order, so the order of fresh_roots_ does not depend on which
  // thread finished first.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    {
      std::lock_guard<std::mutex> lock(root_figures_mutex_);
      root_figures_.ik_solves += results[j].ik_attempts;
      if (results[j].found && results[j].below_clearance) root_figures_.below_clearance += 1;
    }
    if (results[j].found) {
      fresh_roots_.push_back(results[j].configuration);
      if (current_root_cache_entry_)
        current_root_cache_entry_->roots.push_back(results[j].configuration);
    } else {
      root_ik_failures_ += 1;
      printRootFailure(jobs[j], ", trying the next one.");
    }
  }
  // Saves the queue position so that a later run with the same key continues from here.
  if (current_root_cache_entry_) {
    current_root_cache_entry_->attractors = attractor_queue_;
    current_root_cache_entry_->take_from_back = take_from_back_;
    current_root_cache_entry_->next_job_id = next_root_job_id_;
  }
}

// ---- handing out roots -------------------------------------------------------------

bool ManipulationMGSActionSpace::generateRandomState(const StateType& start, const StateType& goal,
                                                     double, StateType& out) {
  // Waits for background work and rethrows its failure. Roots are then served in the order cached,
  // fresh, newly solved; false means none could be had.
  finishRootPreparation();
  if (!root_generation_ready_) initRootGeneration(start, goal, rootWorkWorld());
  if (!cached_roots_.empty()) {
    out = cached_roots_.front();
    cached_roots_.erase(cached_roots_.begin());
  } else {
    if (!nonblocking_roots_) {
      // Stops at the first batch that yields a root, at an empty queue or at the failure cap.
      while (fresh_roots_.empty() && !attractor_queue_.empty() &&
             root_ik_failures_ < root_ik_failure_cap_) {
        solveNextBatch();
      }
    }
    if (fresh_roots_.empty()) return false;
    out = fresh_roots_.front();
    fresh_roots_.erase(fresh_roots_.begin());
  }
  roots_handed_out_ += 1;
  // Passes false because solveNextBatch has already counted roots below the clearance; true would
  // count them twice.
  recordRootClearance(out, false);
  return true;
}

bool ManipulationMGSActionSpace::generateRootNear(const StateType& start, const StateType& goal,
                                                  const StateType& near, StateType& out) {
  // Compares the ready root nearest to the wanted end effector position with the nearest
  // attractor, and solves the attractor if it is closer. After a failed solve the comparison
  // starts again without it.
  finishRootPreparation();
  if (!root_generation_ready_) initRootGeneration(start, goal, rootWorkWorld());
  const double res = arm().bfsHeuristic()->occupancy_grid_->getDistanceField()->resolution;
  const Eigen::Vector3d start_pos(start_ee_pose_[0], start_ee_pose_[1], start_ee_pose_[2]);
  for (;;) {
    const Eigen::Vector3d target = eePositionIn(*arm().world(), near);
    double best = std::numeric_limits<double>::infinity();
    std::vector<StateType>* best_list = nullptr;
    std::size_t best_index = 0;
    for (auto* list : {&cached_roots_, &fresh_roots_}) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        const double d = (eePositionIn(*arm().world(), (*list)[i]) - target).norm();
        if (d < best) {
          best = d;
          best_list = list;
          best_index = i;
        }
      }
    }
    auto handOut = [&]() {
      out = (*best_list)[best_index];
      best_list->erase(best_list->begin() + static_cast<std::ptrdiff_t>(best_index));
      roots_handed_out_ += 1;
      recordRootClearance(out, false);
      return true;
    };
    // With nothing to solve, or when solving is not allowed here, the nearest ready root is the
    // answer, however far away it is.
    if (nonblocking_roots_ || attractor_queue_.empty()) {
      return best_list ? handOut() : false;
    }
    int best_attractor = -1;
    for (std::size_t i = 0; i < attractor_queue_.size(); ++i) {
      const auto& a = attractor_queue_[i];
      const double d = (Eigen::Vector3d(a[0], a[1], a[2]) - target).norm();
      // best still holds the distance of the nearest ready root, so an attractor has to beat it.
      // With a root at 0.3 and attractors at 0.5 and 0.2, the one at 0.2 is solved.
      if (d < best) {
        best = d;
        best_attractor = static_cast<int>(i);
      }
    }
    // The queue is not empty here, so finding no attractor means that a ready root was at least as
    // near and best_list is set.
    if (best_attractor < 0) return handOut();
    if (root_ik_failures_ >= root_ik_failure_cap_) return false;
    const Point a = attractor_queue_[static_cast<std::size_t>(best_attractor)];
    attractor_queue_.erase(attractor_queue_.begin() + best_attractor);
    const Eigen::Vector3d p(a[0], a[1], a[2]);
    // The seed side comes from geometry, as for the orientation in solveRoot, since this attractor
    // was not taken from an end of the queue.
    const RootJob job{a[0], a[1], a[2], bfsDistance(p) * res < (p - start_pos).norm(),
                      next_root_job_id_++};
    PrivateWorld main = mainWorld();
    const RootResult result = solveRoot(job, main);
    {
      std::lock_guard<std::mutex> lock(root_figures_mutex_);
      root_figures_.ik_solves += result.ik_attempts;
    }
    if (current_root_cache_entry_) {
      current_root_cache_entry_->attractors = attractor_queue_;
      current_root_cache_entry_->next_job_id = next_root_job_id_;
    }
    if (result.found) {
      if (current_root_cache_entry_)
        current_root_cache_entry_->roots.push_back(result.configuration);
      out = result.configuration;
      roots_handed_out_ += 1;
      // This root bypassed solveNextBatch, so its clearance flag is counted here.
      recordRootClearance(out, result.below_clearance);
      return true;
    }
    root_ik_failures_ += 1;
    printRootFailure(job, ", trying the next nearest.");
  }
}

void ManipulationMGSActionSpace::prepareRoots(const StateType& start, const StateType& goal) {
  finishRootPreparation();
  if (root_generation_ready_ || root_prefetch_ < 1) return;
  // Copied on the calling thread before the launch, so the background work does not read the arm's
  // world while the caller changes it.
  root_world_ = copyOf(arm().world());
  // Captured by value, because the caller's references may be gone before the thread reads them.
  const StateType s = start, g = goal;
  launchRootThread([this, s, g] {
    initRootGeneration(s, g, root_world_);
    // Skips the solving if a cached root is still valid; otherwise batches run until there is one
    // root to hand out.
    if (cached_roots_.empty() && !attractor_queue_.empty()) {
      solveNextBatch();
      while (fresh_roots_.empty() && !attractor_queue_.empty() &&
             root_ik_failures_ < root_ik_failure_cap_) {
        solveNextBatch();
      }
    }
  });
}

// Returns 0 when a root is ready, 1 while one is being worked on and 2 when there is none to wait
// for. It can start a batch itself, so polling it drives the generation forward.
int ManipulationMGSActionSpace::rootAvailability() {
  if (root_thread_.joinable()) {
    // Checked before joining so that the call does not block on a running batch; once the flag is
    // clear, the thread is about to end.
    if (root_work_busy_.load(std::memory_order_acquire)) return 1;
    joinRootThread();
  }
  if (!root_generation_ready_) return 2;
  if (!cached_roots_.empty() || !fresh_roots_.empty()) return 0;
  if (!attractor_queue_.empty() && root_ik_failures_ < root_ik_failure_cap_) {
    startBackgroundBatch();
    return 1;
  }
  return 2;
}

void ManipulationMGSActionSpace::startBackgroundBatch() {
  if (!root_world_.world) root_world_ = copyOf(arm().world());
  launchRootThread([this] { solveNextBatch(); });
}

}  // namespace qel
