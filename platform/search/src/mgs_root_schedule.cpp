/*
 * Decides when the search asks for another root and remembers what the space answered.
 * noteProgress() feeds the stall counter that wantRoot() reads, and mayRequest() has to agree
 * before draw() is called. Once exhausted_ is set, it stays set and mayRequest() refuses.
 */
#include "mgs_root_schedule.h"

#include <algorithm>
#include <cmath>

namespace qel {
namespace mgs {

RootSchedule::RootSchedule(const MGSParams& params, const StateType& start,
                           const StateType& root_goal)
    : params_(params),
      root_goal_(root_goal),
      graph_cap_(params.num_graphs >= 2 ? params.num_graphs : -1) {
  // Sums squares over the shared dimensions, then halves the distance: (0, 0) to (6, 8) gives
  // radius 5.
  for (std::size_t k = 0; k < std::min(start.size(), root_goal_.size()); ++k) {
    root_radius_ += (root_goal_[k] - start[k]) * (root_goal_[k] - start[k]);
  }
  root_radius_ = 0.5 * std::sqrt(root_radius_);
}

bool RootSchedule::wantRoot(int expanded) {
  bool want_root = pending_;
  if (params_.stall_window > 0 && since_progress_ >= params_.stall_window) {
    since_progress_ = 0;
    if (params_.graph_growth == 1) want_root = true;
    if (params_.anchor_switch_on_stall) stalled_for_ = params_.stall_window;
  }
  if (params_.root_interval > 0 && expanded >= next_root_at_) {
    want_root = true;
    // Counted from the current expansion, so missed intervals are not made up: interval 100
    // reached at 103 next fires at 203.
    next_root_at_ = expanded + params_.root_interval;
  }
  return want_root;
}

void RootSchedule::noteProgress(double progress) {
  // Equal, infinite or NaN progress counts towards a stall.
  if (progress < best_progress_) {
    best_progress_ = progress;
    since_progress_ = 0;
  } else {
    ++since_progress_;
  }
}

// Each true answer uses up one round, so ask once per round.
bool RootSchedule::followAnchorOnly() {
  if (stalled_for_ <= 0) return false;
  --stalled_for_;
  return true;
}

bool RootSchedule::mayRequest(ActionSpaceMGS& space, std::size_t graphs) {
  if (exhausted_) return false;
  // The cap includes the start and goal graphs.
  if (graph_cap_ >= 0 && static_cast<int>(graphs) >= graph_cap_) return false;
  if (params_.nonblocking_roots) {
    const int availability = space.rootAvailability();
    pending_ = availability == 1;
    if (availability == 2) exhausted_ = true;
    if (availability != 0) return false;
  }
  return true;
}

bool RootSchedule::draw(ActionSpaceMGS& space, const StateType& start, const StateType* near,
                        StateType& root) {
  const bool ok = near ? space.generateRootNear(start, root_goal_, *near, root)
                       : space.generateRandomState(start, root_goal_, root_radius_, root);
  // A non-blocking space may have a root later, so its failure is not final.
  if (!ok && !params_.nonblocking_roots) exhausted_ = true;
  return ok;
}

}  // namespace mgs
}  // namespace qel
