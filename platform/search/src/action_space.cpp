#include "search/action_space.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace qel {
namespace {

// 64-bit mix of Boost's hash_combine (1.81 and later).
inline std::uint64_t mix(std::uint64_t x) {
  const std::uint64_t m = 0xe9846af9b1a615dULL;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 28;
  return x;
}

}  // namespace

std::size_t RobotStateHash::operator()(const RobotState* s) const {
  std::uint64_t seed = 0;
  for (double v : s->state) {
    double canonical = v + 0.0;  // -0.0 hashes like 0.0
    std::uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    seed = mix(seed + 0x9e3779b9ULL + bits);
  }
  return static_cast<std::size_t>(seed);
}

bool RobotStateEqual::operator()(const RobotState* a, const RobotState* b) const {
  const std::vector<double>& x = a->state;
  const std::vector<double>& y = b->state;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(x[i] == y[i])) return false;
  }
  return true;
}

ActionSpace::ActionSpace() { state_to_id_.max_load_factor(1.0f); }

ActionSpace::~ActionSpace() {
  for (RobotState* s : states_) delete s;
}

RobotState* ActionSpace::getRobotState(int id) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  if (id < 0 || static_cast<std::size_t>(id) >= states_.size()) return nullptr;
  return states_[id];
}

RobotState* ActionSpace::getRobotState(std::size_t id) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return states_[id];
}

RobotState* ActionSpace::getRobotState(const std::vector<double>& state) {
  std::unique_lock<std::mutex> lock(registry_mutex_);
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

int ActionSpace::getOrCreateRobotState(const std::vector<double>& state) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  lookup_key_.state.assign(state.begin(), state.end());
  auto it = state_to_id_.find(&lookup_key_);
  if (it != state_to_id_.end()) return it->second;
  auto* record = new RobotState();
  record->state = state;
  const int id = static_cast<int>(states_.size());
  states_.push_back(record);
  state_to_id_.emplace(record, id);
  return id;
}

bool ActionSpace::getSuccessors(int, std::vector<std::vector<int>>&,
                                std::vector<std::vector<double>>&, std::shared_ptr<Task>) {
  throw std::runtime_error("getSuccessors with task context not implemented.");
}

void ActionSpace::resetPlanningData() {
  for (RobotState* s : states_) delete s;
  states_.clear();
  state_to_id_.clear();
}

void ActionSpace::populateStateMapped(int) {
  throw std::runtime_error("populateStateMapped not implemented.");
}

}  // namespace qel
