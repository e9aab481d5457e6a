/*
 * Searches with one anchor queue and one further queue per inadmissible heuristic, over nodes
 * whose g and parent they share. plan seeds the queues with the start, then goes round the
 * inadmissible ones, expanding from each while its smallest key stays within w2 of the anchor's,
 * and from the anchor otherwise. expand relaxes the successors and refills the queues. clearSearch
 * must come first, as it sizes the queues.
 */
#include "search/planners/mhastar.h"

#include <iostream>
#include <stdexcept>

#include "search/action_space.h"
#include "search/base_heuristic.h"

namespace qel {

MHAStar::MHAStar(const MHAStarParams& params) : BestFirstSearch(params), mha_params_(params) {}

std::vector<BaseHeuristic*> MHAStar::heuristics() const {
  std::vector<BaseHeuristic*> hs{mha_params_.heuristic};
  hs.insert(hs.end(), mha_params_.inadmissible_heuristics.begin(),
            mha_params_.inadmissible_heuristics.end());
  return hs;
}

void MHAStar::clearSearch() {
  BestFirstSearch::clearSearch();
  open_.assign(1 + mha_params_.inadmissible_heuristics.size(), IndexedHeap());
  inad_h_.clear();
  best_goal_ = -1;
}

// Values are computed on first use and kept in one flat table, NaN marking an empty slot. With two
// heuristics, state 3 and i = 1 use slot 3 * 2 + 1 = 7.
double MHAStar::inadmissibleOf(int id, std::size_t i) {
  const std::size_t n = mha_params_.inadmissible_heuristics.size();
  const std::size_t at = static_cast<std::size_t>(id) * n + i;
  if (at >= inad_h_.size()) {
    std::size_t size = std::max<std::size_t>(1024 * n, inad_h_.size() * 2);
    while (size <= at) size *= 2;
    inad_h_.resize(size, std::numeric_limits<double>::quiet_NaN());
  }
  double& h = inad_h_[at];
  if (h != h) h = evaluate(mha_params_.inadmissible_heuristics[i], id);
  return h;
}

void MHAStar::expand(int id, bool anchor) {
  // Leaving all queues at once keeps another queue from taking the same state again until a
  // cheaper path puts it back.
  for (IndexedHeap& q : open_) q.erase(id);
  if (anchor)
    node(id).closed = 1;
  else
    node(id).aux = 1;
  ++expanded_;
  const double w1 = mha_params_.w1, w2 = mha_params_.w2;
  const double g_parent = node(id).g;
  generateSuccessors(id);
  for (const Successor& succ : successors_) {
    Node& c = node(succ.id);
    const double g = g_parent + succ.cost;
    if (!(g < c.g)) continue;
    setParent(succ.id, id, succ, g);
    if (isGoalState(succ.id) && (best_goal_ < 0 || g < nodes_[best_goal_].g)) best_goal_ = succ.id;
    const double h0 = heuristicOf(succ.id);
    if (h0 == kInf) continue;
    const double key0 = g + w1 * h0;
    if (c.closed == 0) {  // closed in the anchor: never reopened there
      open_[0].push(succ.id, key0, h0);
      ++generated_;
    }
    // Because closed and aux are separate, a state is expanded at most twice: once from the anchor
    // and once from an inadmissible queue.
    if (c.aux != 0) continue;  // closed in the inadmissible searches
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const double hi = inadmissibleOf(succ.id, i - 1);
      const double key = g + w1 * hi;
      // With w1 = 2, w2 = 1.5, g = 4 and h0 = 3, key0 is 10 and the limit 15: hi = 5 gives 14 and
      // is queued, hi = 6 gives 16 and is not.
      if (hi < kInf && key <= w2 * key0) open_[i].push(succ.id, key, hi);
    }
  }
}

bool MHAStar::plan(std::vector<StateType>& path) {
  path.clear();
  if (!action_space_ || start_state_id_ < 0) {
    throw std::runtime_error("MHA* plan: the planner is not initialised");
  }
  clearSearch();
  stats_ = PlannerStats();
  expanded_ = 0;
  generated_ = 0;
  const double w1 = mha_params_.w1, w2 = mha_params_.w2;

  startClock();
  const double time_limit = timeLeftOf(mha_params_.time_limit);
  const StopConditionScope stop_scope(*action_space_, params_.stop, time_limit);
  node(start_state_id_).g = 0.0;
  if (isGoalState(start_state_id_)) best_goal_ = start_state_id_;
  {
    const double h0 = heuristicOf(start_state_id_);
    open_[0].push(start_state_id_, w1 * h0, h0);
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const double hi = inadmissibleOf(start_state_id_, i - 1);
      if (hi < kInf) open_[i].push(start_state_id_, w1 * hi, hi);
    }
  }

  bool done = false;
  double streak = 0.0;  // inadmissible expansions since the anchor's last
  while (!done && !open_[0].empty()) {
    // The i == 1 alternative lets the body run once per round without inadmissible heuristics;
    // each pass then expands from the anchor.
    for (std::size_t i = 1; i < open_.size() || i == 1; ++i) {
      if (open_[0].empty()) break;
      if (timedOut(time_limit)) {
        // Out of time: a goal found so far counts only once its bound is proven.
        done = true;
        if (best_goal_ >= 0 && !(nodes_[best_goal_].g <= w2 * open_[0].minKey())) best_goal_ = -1;
        break;
      }
      // The streak limit forces an anchor expansion after anchor_period inadmissible ones in a
      // row, so the anchor's smallest key, on which the bound rests, can rise.
      const bool inad = i < open_.size() && !open_[i].empty() &&
                        open_[i].minKey() <= w2 * open_[0].minKey() &&
                        streak < mha_params_.anchor_period;
      if (inad) {
        if (best_goal_ >= 0 && nodes_[best_goal_].g <= open_[i].minKey()) {
          done = true;
          break;
        }
        expand(open_[i].top().id, false);
        streak += 1.0;
      } else {
        if (best_goal_ >= 0 && nodes_[best_goal_].g <= open_[0].minKey()) {
          done = true;
          break;
        }
        expand(open_[0].top().id, true);
        streak = 0.0;
      }
    }
  }
  stats_.time = elapsed();
  stats_.num_expanded = expanded_;
  stats_.num_generated = generated_;
  stats_.num_reopened = 0;
  // A goal also survives when the anchor queue runs empty. The reported bound is the product, so
  // w1 = 2 and w2 = 1.5 give 3.
  const bool found = best_goal_ >= 0 && finishWithPath(best_goal_, w1 * w2, path);
  if (params_.verbose) {
    std::cout << "MHA*: "
              << (found ? "path of cost " + std::to_string(stats_.cost) : std::string("no path"))
              << " after " << expanded_ << " expansions, " << stats_.time << " s" << std::endl;
  }
  return found;
}

}  // namespace qel
