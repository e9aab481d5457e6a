#pragma once

// When a multi-graph search asks its space for another root, and how: the
// stall and interval triggers, the cap on graphs, and the space's answers
// (none left, or none ready yet for a non-blocking space).

#include <cstddef>

#include "mgs_kd_tree.h"
#include "search/action_space_mgs.h"
#include "search/common/types.h"
#include "search/planners/mgs.h"

namespace qel {
namespace mgs {

class RootSchedule {
 public:
  // The root work pairs the start with `root_goal`; draws spread around
  // their midpoint.
  RootSchedule(const MGSParams& params, const StateType& start, const StateType& root_goal);

  const StateType& rootGoal() const { return root_goal_; }
  int graphCap() const { return graph_cap_; }  // -1: no cap
  bool exhausted() const { return exhausted_; }
  bool pending() const { return pending_; }

  // More graphs: on a stall, at the root interval, or when the pending root
  // work of a non-blocking space may have finished.
  bool wantRoot(int expanded);
  // The start graph's progress measure of one expansion.
  void noteProgress(double progress);
  // After a stall with the anchor switch: one more round by the anchor alone.
  bool followAnchorOnly();
  // Whether a root may be asked for now, with `graphs` graphs held.
  bool mayRequest(ActionSpaceMGS& space, std::size_t graphs);
  // A root from the space, near `near` when given, else a random draw;
  // false (and for a blocking space, no more asking) when it has none.
  bool draw(ActionSpaceMGS& space, const StateType& start, const StateType* near,
            StateType& root);

 private:
  const MGSParams& params_;
  const StateType root_goal_;
  double root_radius_ = 0.0;
  const int graph_cap_;
  bool exhausted_ = false;
  bool pending_ = false;
  double best_progress_ = kInf;
  int since_progress_ = 0;
  int stalled_for_ = 0;
  int next_root_at_ = 0;
};

}  // namespace mgs
}  // namespace qel
