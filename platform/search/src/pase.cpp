/*
 * Runs a weighted best-first search on several threads, expanding states side by side when none is
 * likely to improve another's g too much. plan queues the start and lets each thread run
 * workerLoop, which selects a state, expands it and merges its successors in finishExpansion. If
 * the action space can split expansions, one state is expanded at a time and the threads share its
 * motion checks instead. mutex_ guards the queue, the nodes and the split data, and is released
 * around the calls that generate successors or check motions.
 */
#include "search/planners/pase.h"

#include "search/common/stop_request.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "search/action_space.h"

namespace qel {
namespace {

// Open states looked at per selection: deeper candidates seldom pass, and
// each one costs a pairwise test against every state before it.
constexpr int kMaxCandidates = 32;
// A thread with nothing independent to take sleeps at most this long, so it
// notices the time limit.
constexpr std::chrono::milliseconds kWaitSlice(2);
// Between the checks of one split expansion and the next there is less work
// than a wake-up costs: a thread without a check spins (yielding) this long
// first. 1 ms measured a little faster than 0.1 ms on 4 threads.
constexpr std::chrono::microseconds kSplitSpin(1000);

// Joint-space length of an action: the longest motions take the longest to
// check, so they are handed out first and the last check ends sooner.
double actionLength(const ParallelActionSpace::Action& action) {
  // Waypoints (0,0), (3,4), (3,5) give 5 + 1 = 6; an action of fewer than two waypoints has length
  // 0.
  double length = 0.0;
  for (std::size_t j = 0; j + 1 < action.size(); ++j) {
    double d2 = 0.0;
    const std::size_t n = std::min(action[j].size(), action[j + 1].size());
    for (std::size_t k = 0; k < n; ++k) {
      const double d = action[j + 1][k] - action[j][k];
      d2 += d * d;
    }
    length += std::sqrt(d2);
  }
  return length;
}

}  // namespace

Pase::Pase(const ParallelSearchParams& params) : ParallelSearch(params) {}

void Pase::clearSearch() {
  ParallelSearch::clearSearch();
  open_.clear();
  expanding_.clear();
  split_state_ = -1;
  split_actions_.clear();
  split_costs_.clear();
  split_valid_.clear();
  split_order_.clear();
  split_next_ = split_pending_ = 0;
  goal_ = -1;
  done_ = false;
}

// Takes the mutex itself, so the caller must not hold it; a worker that threw has already released
// its lock while unwinding.
void Pase::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

// Needs the mutex held. Returns the first open state that passes against both the states being
// expanded and those queued before it, or -1. With nothing expanding, the front state has no rival
// and passes, so a non-empty queue cannot stall the search.
int Pase::selectIndependent() {
  const double slack = params_.i_weight;
  int looked = 0;
  for (auto it = open_.begin(); it != open_.end() && looked < kMaxCandidates; ++it, ++looked) {
    const double f = std::get<0>(*it);
    const int s = std::get<2>(*it);
    const double g = nodes_[s].g;
    bool independent = true;
    for (int b : expanding_) {
      const Node& nb = nodes_[b];
      // Only a rival with both a smaller f and a smaller g can hold the candidate back, which
      // saves the pair heuristic for the others.
      if (!(nb.f < f) || g <= nb.g) continue;
      ++independence_checks_;
      // The rival might still lead to a cheaper path. With i_weight 1.5, g = 10 and a rival's g =
      // 4, the gap of 6 blocks at a pair value of 3 (limit 4.5) but not at 5 (limit 7.5).
      if (g - nb.g > slack * pairHeuristic(b, s)) {
        independent = false;
        break;
      }
    }
    for (auto before = open_.begin(); independent && before != it; ++before) {
      const int o = std::get<2>(*before);
      const Node& no = nodes_[o];
      if (!(no.f < f) || g <= no.g) continue;
      ++independence_checks_;
      if (g - no.g > slack * pairHeuristic(o, s)) independent = false;
    }
    if (independent) return s;
  }
  return -1;
}

void Pase::workerLoop(int /*thread_index*/) {
  std::vector<std::vector<int>> seqs;
  std::vector<std::vector<double>> costs;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    // A max_expansions of 0 or less sets no limit. The negated time test also stops the search
    // when the limit is NaN.
    if (params_.stop.stopRequested() || !(elapsed() < time_limit_) ||
        (params_.max_expansions > 0 && expanded_ >= params_.max_expansions)) {
      done_ = true;
      changed_.notify_all();
      break;
    }
    // Checks of the split under way go first, because no further state can be selected until they
    // are finished.
    if (split_space_ != nullptr && checkNextAction(lock)) continue;
    // One split expansion at a time: the others wait for its checks.
    const int s = split_space_ != nullptr && !expanding_.empty() ? -1 : selectIndependent();
    if (s < 0) {
      // An empty queue alone does not end the search: an expansion still running may add states.
      if (open_.empty() && expanding_.empty()) {
        done_ = true;
        changed_.notify_all();
        break;
      }
      const auto t0 = std::chrono::steady_clock::now();
      bool moved = false;
      if (split_space_ != nullptr) {
        // Read while the lock is held, so a change made after the unlock shows as a different
        // value.
        const std::uint64_t seen = progress_.load(std::memory_order_relaxed);
        lock.unlock();
        while (progress_.load(std::memory_order_relaxed) == seen &&
               std::chrono::steady_clock::now() - t0 < kSplitSpin) {
          std::this_thread::yield();
        }
        lock.lock();
        // Changed only under the lock: unchanged here, the next change notifies.
        moved = progress_.load(std::memory_order_relaxed) != seen;
      }
      if (!moved) changed_.wait_for(lock, kWaitSlice);
      wait_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      continue;
    }
    Node& n = nodes_[s];
    // The key must equal the one inserted, so f and h may not change while a state is open.
    open_.erase(OpenKey{n.f, n.h, s});
    // Tested on selection, not on generation, so the goal's g has passed the independence test
    // too.
    if (isGoalState(s)) {
      goal_ = s;
      done_ = true;
      changed_.notify_all();
      break;
    }
    n.state = NodeState::Expanding;
    expanding_.push_back(s);
    most_expanding_ = std::max(most_expanding_, expanding_.size());
    ++expanded_;

    if (split_space_ != nullptr) {
      startSplit(s, lock);
      continue;
    }
    // Several threads may be in getSuccessors at once. Meanwhile others can grow nodes_, so `n` is
    // not used after this point and the state is passed on by id.
    lock.unlock();
    seqs.clear();
    costs.clear();
    action_space_->getSuccessors(s, seqs, costs);
    lock.lock();
    finishExpansion(s, seqs, costs);
  }
}

// Enters and leaves with the lock held. While the actions are being listed, the state in
// expanding_ keeps other threads from selecting one, and the negative split_state_ gives them
// nothing to check.
void Pase::startSplit(int s, std::unique_lock<std::mutex>& lock) {
  std::vector<ParallelActionSpace::Action> actions;
  std::vector<std::vector<double>> costs;
  lock.unlock();
  split_space_->getUncheckedActions(s, actions, costs);
  // Gives each action a cost list, empty where the space supplied none, so both can be indexed
  // alike.
  costs.resize(actions.size());
  std::vector<double> lengths(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) lengths[i] = actionLength(actions[i]);
  std::vector<std::size_t> order(actions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, not actions, so their original order survives: lengths 2, 5, 3 give the order
  // 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&lengths](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  lock.lock();
  split_state_ = s;
  split_order_ = std::move(order);
  split_actions_ = std::move(actions);
  split_costs_ = std::move(costs);
  split_valid_.assign(split_actions_.size(), 0);
  split_next_ = 0;
  split_pending_ = 0;
  progress_.fetch_add(1, std::memory_order_relaxed);
  // Without actions no check would ever run to close the expansion, so it is closed here.
  if (split_actions_.empty()) finishSplit();
  changed_.notify_all();
}

// Claims the next action under the lock and checks it without. False means nothing is left to hand
// out, though claimed checks may still be running.
bool Pase::checkNextAction(std::unique_lock<std::mutex>& lock) {
  if (split_state_ < 0 || split_next_ >= split_actions_.size()) return false;
  const std::size_t i = split_order_[split_next_++];
  ++split_pending_;
  // Running checks are what counts as parallel work here, as only one state is being expanded.
  most_expanding_ = std::max(most_expanding_, split_pending_);
  lock.unlock();
  // The vectors keep their size while a check is pending, so elements can be used unlocked; each
  // index is claimed by one thread.
  const bool valid = split_space_->checkAction(split_actions_[i]);
  split_valid_[i] = valid ? 1 : 0;
  lock.lock();
  --split_pending_;
  ++actions_checked_;
  // Both counts change under the lock, so just the thread returning the last result closes the
  // split.
  if (split_next_ == split_actions_.size() && split_pending_ == 0) finishSplit();
  return true;
}

// Registers the valid actions in the order the space listed them, not the order in which they were
// checked, so thread timing does not affect it. The lock must be held.
void Pase::finishSplit() {
  std::vector<std::vector<int>> seqs;
  std::vector<std::vector<double>> costs;
  for (std::size_t i = 0; i < split_actions_.size(); ++i) {
    if (!split_valid_[i]) continue;
    seqs.emplace_back();
    split_space_->registerAction(split_state_, split_actions_[i], seqs.back());
    costs.push_back(std::move(split_costs_[i]));
  }
  const int s = split_state_;
  split_state_ = -1;
  split_actions_.clear();
  split_costs_.clear();
  split_valid_.clear();
  finishExpansion(s, seqs, costs);
}

void Pase::finishExpansion(int s, const std::vector<std::vector<int>>& seqs,
                           const std::vector<std::vector<double>>& costs) {
  expanding_.erase(std::find(expanding_.begin(), expanding_.end(), s));
  nodes_[s].state = NodeState::Closed;
  // Copied because node() below may move the nodes.
  const double g_parent = nodes_[s].g;
  const std::size_t count = std::min(seqs.size(), costs.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& ids = seqs[i];
    // A usable sequence has a start and an end, and does not lead back to the expanded state.
    if (ids.size() < 2 || ids.back() < 0 || ids.back() == s) continue;
    double cost = 0.0;
    for (double c : costs[i]) cost += c;
    if (!(cost < kInf)) continue;  // infinite or NaN: no action
    const int id = ids.back();
    const double g = g_parent + cost;
    Node& c = node(id);
    if (!(g < c.g)) continue;
    // A state being expanded keeps its g and parent until its own finishExpansion has used them.
    if (c.state == NodeState::Expanding) continue;
    if (c.state == NodeState::Closed) {
      if (!params_.reopen_closed) continue;
      ++reopened_;
    }
    // Taken out under its old f before that is overwritten; otherwise the stale entry would stay
    // in the queue.
    if (c.state == NodeState::Open) open_.erase(OpenKey{c.f, c.h, id});
    setParent(id, s, ids, costs[i], g);
    const double h = heuristicOf(id);
    Node& child = nodes_[id];
    // A dead end keeps its g and parent but is not queued.
    if (h == kInf) {
      child.state = NodeState::New;
      continue;
    }
    child.f = g + params_.weight * h;
    child.state = NodeState::Open;
    open_.insert(OpenKey{child.f, h, id});
    ++generated_;
  }
  progress_.fetch_add(1, std::memory_order_relaxed);
  changed_.notify_all();
}

bool Pase::plan(std::vector<StateType>& path) {
  path.clear();
  if (!action_space_ || start_state_id_ < 0) {
    throw std::runtime_error("wPA*SE plan: the planner is not initialised");
  }
  clearSearch();
  stats_ = PlannerStats();
  expanded_ = generated_ = reopened_ = 0;
  most_expanding_ = 0;
  wait_seconds_ = 0.0;
  independence_checks_ = 0;
  actions_checked_ = 0;
  auto* parallel_space = dynamic_cast<ParallelActionSpace*>(action_space_.get());
  // Null selects whole expansions, one per thread; the space must both support splitting and
  // report that it does.
  split_space_ = parallel_space && parallel_space->splitsExpansions() ? parallel_space : nullptr;

  startClock();
  time_limit_ = timeLeftOf(params_.time_limit);
  {
    Node& s = node(start_state_id_);
    s.g = 0.0;
    s.parent = -1;
    const double h = heuristicOf(start_state_id_);
    Node& n = nodes_[start_state_id_];
    // An infinite heuristic counts as 0 for the start's f, while the key keeps the stored h so
    // that the later erase finds it.
    n.f = params_.weight * (h == kInf ? 0.0 : h);
    n.state = NodeState::Open;
    open_.insert(OpenKey{n.f, n.h, start_state_id_});
  }
  // Returns once the workers have been joined, so the counters below are read without the lock.
  runThreads([this](int k) { workerLoop(k); }, [this] { stop(); });

  stats_.time = elapsed();
  stats_.num_expanded = expanded_;
  stats_.num_generated = generated_;
  stats_.num_reopened = reopened_;
  stats_.bonus_stats["pase_threads"] = static_cast<double>(threadCount());
  stats_.bonus_stats["pase_most_parallel"] = static_cast<double>(most_expanding_);
  // Summed over the threads, so it can exceed the search time.
  stats_.bonus_stats["pase_wait_seconds"] = wait_seconds_;
  stats_.bonus_stats["pase_independence_checks"] = static_cast<double>(independence_checks_);
  stats_.bonus_stats["pase_split_expansions"] = split_space_ != nullptr ? 1.0 : 0.0;
  stats_.bonus_stats["pase_actions_checked"] = static_cast<double>(actions_checked_);
  // The larger weight is reported: 2 and 1.5 give a bound of 2.
  const double bound = std::max(params_.weight, params_.i_weight);
  const bool found = goal_ >= 0 && finishWithPath(goal_, bound, path);
  if (params_.verbose) {
    if (found) {
      std::cout << "wPA*SE: path of cost " << stats_.cost << " with " << stats_.path_length
                << " states, " << expanded_ << " expansions on " << threadCount() << " threads, "
                << stats_.time << " s" << std::endl;
    } else {
      std::cout << "wPA*SE: no path after " << expanded_ << " expansions, " << stats_.time << " s"
                << std::endl;
    }
  }
  return found;
}

}  // namespace qel
