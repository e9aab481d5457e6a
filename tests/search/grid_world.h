#pragma once

// A small 2D grid world behind the action-space interface, and heuristics over
// it, for the planner tests. States are [x, y] cell coordinates.

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "search/action_space.h"
#include "search/base_heuristic.h"
#include "search/conditions/condition_representative_state_mapped_mixin.h"
#include "search/conditions/condition_representative_state_mixin.h"
#include "search/conditions/state_equality_condition.h"

namespace qel_test {

// Rows top to bottom, '#' blocked. Eight-connected moves cost 1 (straight)
// and sqrt(2) (diagonal). With jumps, straight two-cell moves come as one
// action sequence [from, middle, to] with step costs [1, 1].
class GridWorld : public qel::ActionSpace {
 public:
  explicit GridWorld(std::vector<std::string> rows, bool jumps = false)
      : rows_(std::move(rows)), jumps_(jumps) {}

  int width() const { return static_cast<int>(rows_.front().size()); }
  int height() const { return static_cast<int>(rows_.size()); }
  bool free(int x, int y) const {
    return x >= 0 && y >= 0 && x < width() && y < height() && rows_[y][x] != '#';
  }

  void getActionSequences(int id, std::vector<std::vector<std::vector<double>>>& seqs,
                          bool) override {
    const auto s = getRobotState(static_cast<std::size_t>(id))->state;
    for (const auto& m : moves()) seqs.push_back({s, {s[0] + m[0], s[1] + m[1]}});
  }

  void setStopCondition(const std::optional<qel::StopCondition>& stop) override {
    stop_condition = stop;
  }

  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs) override {
    ++successor_calls;
    if (stop_condition) {
      ++successor_calls_under_stop;
      seen_stop = stop_condition;
    }
    const std::vector<double> s = getRobotState(static_cast<std::size_t>(id))->state;
    const int x = static_cast<int>(s[0]), y = static_cast<int>(s[1]);
    for (const auto& m : moves()) {
      const int nx = x + m[0], ny = y + m[1];
      const double cost = (m[0] != 0 && m[1] != 0) ? std::sqrt(2.0) : 1.0;
      if (honour_unwanted && isTargetUnwanted({double(nx), double(ny)}, cost)) continue;
      ++motion_checks;
      if (!free(nx, ny)) continue;
      if (m[0] != 0 && m[1] != 0 && (!free(x + m[0], y) || !free(x, y + m[1]))) continue;
      seqs.push_back({id, getOrCreateRobotState({double(nx), double(ny)})});
      costs.push_back({cost});
    }
    if (jumps_) {
      const int straight[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& m : straight) {
        if (honour_unwanted && isTargetUnwanted({double(x + 2 * m[0]), double(y + 2 * m[1])}, 2.0))
          continue;
        ++motion_checks;
        if (!free(x + m[0], y + m[1]) || !free(x + 2 * m[0], y + 2 * m[1])) continue;
        const int mid = getOrCreateRobotState({double(x + m[0]), double(y + m[1])});
        const int end = getOrCreateRobotState({double(x + 2 * m[0]), double(y + 2 * m[1])});
        seqs.push_back({id, mid, end});
        costs.push_back({1.0, 1.0});
      }
    }
    return true;
  }

  bool isStateValid(const std::vector<double>& s) override {
    return s.size() == 2 && free(static_cast<int>(s[0]), static_cast<int>(s[1]));
  }

  bool isPathValid(const std::vector<std::vector<double>>& path) override {
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (!isStateValid(path[i])) return false;
      if (i > 0 && (std::abs(path[i][0] - path[i - 1][0]) > 1 ||
                    std::abs(path[i][1] - path[i - 1][1]) > 1)) {
        return false;
      }
    }
    return true;
  }

  // Optimal cost from start to goal by Dijkstra over the same moves (no jumps:
  // they cost the same as two single steps).
  double optimalCost(int sx, int sy, int gx, int gy) const {
    const int w = width(), h = height();
    std::vector<double> d(w * h, INFINITY);
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    d[sy * w + sx] = 0;
    q.push({0, sy * w + sx});
    while (!q.empty()) {
      auto [c, i] = q.top();
      q.pop();
      if (c > d[i]) continue;
      const int x = i % w, y = i / w;
      if (x == gx && y == gy) return c;
      for (const auto& m : moves()) {
        const int nx = x + m[0], ny = y + m[1];
        if (!free(nx, ny)) continue;
        if (m[0] != 0 && m[1] != 0 && (!free(x + m[0], y) || !free(x, y + m[1]))) continue;
        const double nc = c + ((m[0] != 0 && m[1] != 0) ? std::sqrt(2.0) : 1.0);
        if (nc < d[ny * w + nx]) {
          d[ny * w + nx] = nc;
          q.push({nc, ny * w + nx});
        }
      }
    }
    return INFINITY;
  }

  int successor_calls = 0;
  // Whether actions the search calls unwanted are left out before their
  // check, and the checks made (one per action considered).
  bool honour_unwanted = false;
  int motion_checks = 0;
  // The stop condition the search set, the successor calls made under one
  // and the last condition they saw.
  std::optional<qel::StopCondition> stop_condition, seen_stop;
  int successor_calls_under_stop = 0;

 private:
  static const std::vector<std::array<int, 2>>& moves() {
    static const std::vector<std::array<int, 2>> m = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                                      {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    return m;
  }

  std::vector<std::string> rows_;
  bool jumps_;
};

// Octile distance to the goal (admissible and consistent for GridWorld),
// times `scale`. With a region goal it aims at the region's target.
class OctileHeuristic : public qel::BaseHeuristic {
 public:
  explicit OctileHeuristic(double scale = 1.0) : scale_(scale) {}

  void setGoalStateValue(const std::vector<double>& goal) override {
    goal_condition_ = std::make_shared<qel::StateEqualityCondition>(goal);
    goal_ = goal;
  }
  void setGoalCondition(std::shared_ptr<qel::Condition> c) override {
    goal_condition_ = c;
    if (auto m = qel::representativeStateMappedOf(c)) {
      goal_ = std::move(*m);
    } else if (auto r = qel::representativeStateOf(c)) {
      goal_ = std::move(*r);
    }
  }
  bool getHeuristic(const std::vector<double>& a, const std::vector<double>& b,
                    double& out) override {
    const double dx = std::abs(a[0] - b[0]), dy = std::abs(a[1] - b[1]);
    out = scale_ * (std::max(dx, dy) + (std::sqrt(2.0) - 1.0) * std::min(dx, dy));
    ++evaluations;
    return true;
  }
  bool getHeuristic(const std::vector<double>& s, double& out) override {
    return getHeuristic(s, goal_, out);
  }
  bool getHeuristic(const std::shared_ptr<qel::Condition>&, double& out) override {
    out = 0;
    return false;
  }

  int evaluations = 0;
  std::vector<double> goal_;

 private:
  double scale_;
};

// Gives no value on the listed rows: alone it cannot see the route through them.
class BlindHeuristic : public OctileHeuristic {
 public:
  BlindHeuristic(int row_from, int row_to) : row_from_(row_from), row_to_(row_to) {}
  bool getHeuristic(const std::vector<double>& s, double& out) override {
    if (s[1] >= row_from_ && s[1] <= row_to_) return false;
    return OctileHeuristic::getHeuristic(s, out);
  }

 private:
  int row_from_, row_to_;
};

}  // namespace qel_test
