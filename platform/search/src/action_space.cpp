/*
 * Maintains a registry that gives each distinct state vector a dense integer id. states_ owns the
 * RobotState objects and is indexed by id, while state_to_id_ uses the same pointers as keys,
 * hashed and compared by the values they point to. Lookups and creation share scratch objects
 * under registry_mutex_; the destructor and resetPlanningData take no lock and need the object to
 * themselves. StopConditionScope sets a stop condition on a space for as long as the scope lives.
 */
#include "search/action_space.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "search/common/state_hash.h"

namespace qel {

std::size_t RobotStateHash::operator()(const RobotState* s) const {
  return static_cast<std::size_t>(hashStateValues(0, s->state));
}

bool RobotStateEqual::operator()(const RobotState* a, const RobotState* b) const {
  const std::vector<double>& x = a->state;
  const std::vector<double>& y = b->state;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A NaN equals nothing, so a state holding one is not found again, even by an identical
    // vector.
    if (!(x[i] == y[i])) return false;
  }
  return true;
}

ActionSpace::ActionSpace() { state_to_id_.max_load_factor(1.0f); }

ActionSpace::~ActionSpace() {
  for (RobotState* s : states_) delete s;
  delete spare_;
}

RobotState* ActionSpace::getRobotState(int id) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  if (id < 0 || static_cast<std::size_t>(id) >= states_.size()) return nullptr;
  return states_[id];
}

// Unlike the int overload, this one does no range check: the id must already have been handed out.
RobotState* ActionSpace::getRobotState(std::size_t id) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return states_[id];
}

RobotState* ActionSpace::getRobotState(const std::vector<double>& state) {
  std::unique_lock<std::mutex> lock(registry_mutex_);
  // The key object is shared by the lookups and refilled in place, so it may only be touched under
  // the lock.
  lookup_key_.state.assign(state.begin(), state.end());
  auto it = state_to_id_.find(&lookup_key_);
  if (it == state_to_id_.end()) {
    const char* msg = "getRobotState via state_val failed. State not found.";
    std::cout << msg << "\n";
    lock.unlock();
    throw std::runtime_error(msg);
  }
  return it->first;
}

int ActionSpace::getRobotStateId(const std::vector<double>& state) {
  std::unique_lock<std::mutex> lock(registry_mutex_);
  lookup_key_.state.assign(state.begin(), state.end());
  auto it = state_to_id_.find(&lookup_key_);
  if (it == state_to_id_.end()) {
    const char* msg = "getRobotStateId via state_val failed. State not found.";
    std::cout << msg << "\n";
    lock.unlock();
    throw std::runtime_error(msg);
  }
  return it->second;
}

StopConditionScope::StopConditionScope(ActionSpace& space, const StopToken& token,
                                       double time_limit)
    : space_(space) {
  StopCondition stop;
  stop.token = token;
  // Limits past a year (or infinite, or NaN) set no deadline; a clock
  // duration that long would overflow.
  if (time_limit < 3.2e7) {
    // A negative limit is raised to zero, so -5 gives a deadline of now.
    stop.deadline = StopCondition::Clock::now() +
                    std::chrono::duration_cast<StopCondition::Clock::duration>(
                        std::chrono::duration<double>(std::max(time_limit, 0.0)));
  }
  space_.setStopCondition(stop);
}

// Clears the condition instead of restoring an earlier one, so scopes on the same space do not
// nest.
StopConditionScope::~StopConditionScope() { space_.setStopCondition(std::nullopt); }

bool ActionSpace::isTargetUnwanted(const std::vector<double>& state, double cost) {
  if (!unwanted_target_) return false;
  int id = -1;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    lookup_key_.state.assign(state.begin(), state.end());
    const auto it = state_to_id_.find(&lookup_key_);
    if (it != state_to_id_.end()) id = it->second;
  }
  // The lock is already released here, so the callback may query the registry without deadlocking.
  // An unregistered state keeps id -1 and is never unwanted.
  return id >= 0 && unwanted_target_(id, cost);
}

int ActionSpace::getOrCreateRobotState(const std::vector<double>& state) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  // The candidate serves as its own lookup key. If the state is known, the object stays in spare_
  // for the next call; if it is new, states_ takes ownership.
  if (spare_ == nullptr) spare_ = new RobotState();
  spare_->state.assign(state.begin(), state.end());
  // Room first, so nothing can throw between the map insertion and the append.
  if (states_.size() == states_.capacity()) {
    states_.reserve(states_.empty() ? 1024 : 2 * states_.capacity());
  }
  // The size before the append is the index the new state will get, which keeps ids and positions
  // equal.
  const int id = static_cast<int>(states_.size());
  const auto inserted = state_to_id_.try_emplace(spare_, id);
  if (!inserted.second) return inserted.first->second;
  states_.push_back(spare_);
  spare_ = nullptr;
  return id;
}

bool ActionSpace::getSuccessors(int, std::vector<std::vector<int>>&,
                                std::vector<std::vector<double>>&, std::shared_ptr<Task>) {
  throw std::runtime_error("getSuccessors with task context not implemented.");
}

void ActionSpace::resetPlanningData() {
  // The map keys dangle from here until state_to_id_ is cleared, so no lookup may come in between.
  // Ids start again at 0 afterwards.
  for (RobotState* s : states_) delete s;
  states_.clear();
  state_to_id_.clear();
}

void ActionSpace::populateStateMapped(int) {
  throw std::runtime_error("populateStateMapped not implemented.");
}

}  // namespace qel
