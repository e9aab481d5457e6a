#pragma once

// Pieces of the multi-graph search private to its sources: the small
// helpers and the insert-only kd-tree of bridge partners.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qel {
namespace mgs {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// Bridges are tried to partners at most this many of the largest single
// moves seen away (joint-wise), so a bridge is a short motion.
inline constexpr double kBridgeReach = 3.0;

inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

inline std::uint64_t pairKey(int a, int b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

// Insert-only kd-tree over state vectors, nearest by Euclidean distance.
// Entries that left their graph are skipped through `keep`.
class KdTree {
 public:
  void clear() {
    nodes_.clear();
    values_.clear();
    dim_ = 0;
  }
  std::size_t size() const { return nodes_.size(); }

  void insert(int id, const std::vector<double>& v) {
    if (nodes_.empty()) dim_ = v.size();
    if (v.size() != dim_ || dim_ == 0) return;
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{id, -1, -1});
    values_.insert(values_.end(), v.begin(), v.end());
    if (index == 0) return;
    int at = 0;
    std::size_t depth = 0;
    for (;;) {
      const std::size_t axis = depth % dim_;
      int& next = v[axis] < value(at)[axis] ? nodes_[at].left : nodes_[at].right;
      if (next < 0) {
        next = index;
        return;
      }
      at = next;
      ++depth;
    }
  }

  template <class Keep>
  int nearest(const std::vector<double>& q, Keep keep, double& best_d2) const {
    best_d2 = kInf;
    int best = -1;
    if (nodes_.empty() || q.size() != dim_) return -1;
    search(0, 0, q, keep, best, best_d2);
    return best;
  }

 private:
  struct Node {
    int id;
    int left;
    int right;
  };
  const double* value(int i) const { return values_.data() + static_cast<std::size_t>(i) * dim_; }

  template <class Keep>
  void search(int at, std::size_t depth, const std::vector<double>& q, Keep& keep, int& best,
              double& best_d2) const {
    // Iterative along the near side, recursive on the far side.
    while (at >= 0) {
      const double* v = value(at);
      if (keep(nodes_[at].id)) {
        double d2 = 0.0;
        for (std::size_t k = 0; k < dim_; ++k) d2 += (q[k] - v[k]) * (q[k] - v[k]);
        if (d2 < best_d2) {
          best_d2 = d2;
          best = nodes_[at].id;
        }
      }
      const std::size_t axis = depth % dim_;
      const double diff = q[axis] - v[axis];
      const int near = diff < 0 ? nodes_[at].left : nodes_[at].right;
      const int far = diff < 0 ? nodes_[at].right : nodes_[at].left;
      if (far >= 0 && diff * diff < best_d2) search(far, depth + 1, q, keep, best, best_d2);
      at = near;
      ++depth;
    }
  }

  std::vector<Node> nodes_;
  std::vector<double> values_;
  std::size_t dim_ = 0;
};

}  // namespace mgs
}  // namespace qel
