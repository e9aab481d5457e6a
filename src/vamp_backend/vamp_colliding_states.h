#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace qel::vamp_backend {

/// Joint states shown to collide in the current scene, by coal's state check
/// or by a proof of contact. A search on a lattice steps onto the same state
/// from each of its neighbours: once one step there is refused for the state
/// itself, every later motion that ends there collides too and needs no
/// check. The owner clears it whenever the scene changes.
class CollidingStates {
 public:
  /// Past this many states the set starts afresh, so that a long-lived
  /// backend's memory stays bounded.
  static constexpr std::size_t kCapacity = std::size_t(1) << 16;

  bool contains(const std::vector<double>& q) const { return states_.count(q) != 0; }
  bool empty() const { return states_.empty(); }
  void add(const std::vector<double>& q);
  void clear() { states_.clear(); }

 private:
  struct Hash {
    std::size_t operator()(const std::vector<double>& q) const;
  };
  std::unordered_set<std::vector<double>, Hash> states_;
};

}  // namespace qel::vamp_backend
