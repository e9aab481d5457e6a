#include "search/planners/ecbs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "search/base_heuristic.h"
#include "search/common/stop_request.h"
#include "search/conflicts/edge_conflict.h"
#include "search/conflicts/vertex_conflict.h"
#include "search/constraints/edge_constraint.h"
#include "search/constraints/motion_clearance_constraint.h"
#include "search/constraints/vertex_constraint.h"
#include "search/spaces/subcost_experience_accelerated_constrained_action_space.h"

namespace {

using State = std::vector<double>;
using Path = std::vector<State>;

// One agent on a 4-connected grid with waiting; states [x, y, t], every move
// (wait included) costs 1. Agents conflict when they share a cell at a time
// step or swap cells over one.
class TimedGridAgent : public qel::SubcostExperienceAcceleratedConstrainedActionSpace {
 public:
  TimedGridAgent(std::vector<std::string> rows, std::string name)
      : rows_(std::move(rows)), name_(std::move(name)) {}

  bool free(int x, int y) const {
    return y >= 0 && y < static_cast<int>(rows_.size()) && x >= 0 &&
           x < static_cast<int>(rows_[y].size()) && rows_[y][x] != '#';
  }

  void getActionSequences(int, std::vector<std::vector<State>>&, bool) override {}
  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs) override {
    const State s = getRobotState(static_cast<std::size_t>(id))->state;
    const int moves[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& m : moves) {
      const int x = static_cast<int>(s[0]) + m[0], y = static_cast<int>(s[1]) + m[1];
      if (!free(x, y)) continue;
      const State to{double(x), double(y), s[2] + 1};
      bool ok = true;
      for (const auto& c : constraints_collective_->getConstraints()) {
        ok = ok && isSatisfyingConstraint(s, to, c);
      }
      if (!ok) continue;
      seqs.push_back({id, getOrCreateRobotState(to)});
      costs.push_back({1.0, 0.0});
    }
    return true;
  }
  bool getSuccessors(int id, std::vector<std::vector<int>>& seqs,
                     std::vector<std::vector<double>>& costs,
                     std::vector<std::vector<double>>& subcosts) override {
    getSuccessors(id, seqs, costs);
    for (const auto& seq : seqs) {
      double sub = 0.0;
      getTransitionSubcost(getRobotState(static_cast<std::size_t>(seq[0]))->state,
                           getRobotState(static_cast<std::size_t>(seq[1]))->state, sub);
      subcosts.push_back({sub, 0.0});
    }
    return true;
  }
  bool getSuccessorsExperienceAccelerated(int id, std::vector<std::vector<int>>& seqs,
                                          std::vector<std::vector<double>>& costs) override {
    return getSuccessors(id, seqs, costs);
  }
  bool getTransitionSubcost(const State& from, const State& to, double& sub) override {
    return computeTransitionConflictsCost(from, to, sub);
  }
  bool computeTransitionConflictsCost(const State& from, const State& to, double& sub) override {
    sub = 0.0;
    const auto context = constraints_collective_->getConstraintsContext();
    const int t = static_cast<int>(from[2]);
    for (const auto& [id, path] : context->agent_paths) {
      if (path.empty()) continue;
      const State& a = at(path, t);
      const State& b = at(path, t + 1);
      if (same(b, to) || (same(a, to) && same(b, from))) sub += 1.0;
    }
    return true;
  }
  bool isSatisfyingConstraint(const State& from, const State& to,
                              const std::shared_ptr<qel::Constraint>& c) override {
    if (c->type == qel::ConstraintType::VERTEX) {
      const auto& v = static_cast<const qel::VertexConstraint&>(*c).state;
      return !(v == to);
    }
    if (c->type == qel::ConstraintType::EDGE) {
      const auto& e = static_cast<const qel::EdgeConstraint&>(*c);
      return !(e.from_state == from && e.to_state == to);
    }
    if (c->type == qel::ConstraintType::MOTION_CLEARANCE) {
      // Clear of another agent: not on its cell, nor swapping with it.
      const auto& m = static_cast<const qel::MotionClearanceConstraint&>(*c);
      if (!m.covers(static_cast<int>(to[2]))) return true;
      for (std::size_t k = 0; k < m.agent_states_to.size(); ++k) {
        if (same(to, m.agent_states_to[k])) return false;
        if (m.whole_motion && same(to, m.agent_states_from[k]) &&
            same(from, m.agent_states_to[k])) {
          return false;
        }
      }
      return true;
    }
    return true;
  }
  void getPathsConflicts(std::shared_ptr<std::unordered_map<int, Path>> paths,
                         std::vector<std::shared_ptr<qel::Conflict>>& out,
                         const std::vector<qel::ConflictType>&, int max_conflicts,
                         const std::vector<std::string>&, int, int) override {
    if (max_conflicts < 0) max_conflicts = 32767;
    std::size_t longest = 0;
    for (const auto& [id, p] : *paths) longest = std::max(longest, p.size());
    const int n = static_cast<int>(paths->size());
    for (int t = 0; t + 1 < static_cast<int>(longest); ++t) {
      for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
          const Path& pi = paths->at(i);
          const Path& pj = paths->at(j);
          State ai = timed(at(pi, t), t), bi = timed(at(pi, t + 1), t + 1);
          State aj = timed(at(pj, t), t), bj = timed(at(pj, t + 1), t + 1);
          if (same(bi, bj)) {
            out.push_back(std::make_shared<qel::VertexConflict>(std::vector<State>{bi, bj},
                                                                std::vector<int>{i, j}));
          } else if (same(ai, bj) && same(bi, aj)) {
            out.push_back(std::make_shared<qel::EdgeConflict>(
                std::vector<State>{ai, aj}, std::vector<State>{bi, bj}, std::vector<int>{i, j}));
          }
          if (static_cast<int>(out.size()) >= max_conflicts) return;
        }
      }
    }
  }
  bool isStateValid(const State& s) override {
    return free(static_cast<int>(s[0]), static_cast<int>(s[1]));
  }
  bool isPathValid(const Path&) override { return true; }

  static const State& at(const Path& p, int t) {
    return p[std::min<std::size_t>(p.size() - 1, static_cast<std::size_t>(t))];
  }
  static bool same(const State& a, const State& b) { return a[0] == b[0] && a[1] == b[1]; }
  static State timed(State s, int t) {
    s.back() = t;
    return s;
  }

 private:
  std::vector<std::string> rows_;
  std::string name_;
};

// Manhattan distance to the goal, ignoring time.
class ManhattanHeuristic : public qel::BaseHeuristic {
 public:
  void setGoalStateValue(const State& goal) override { goal_ = goal; }
  bool getHeuristic(const State& a, const State& b, double& d) override {
    d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]);
    return true;
  }
  bool getHeuristic(const State& s, double& d) override { return getHeuristic(s, goal_, d); }
  bool getHeuristic(const std::shared_ptr<qel::Condition>&, double& d) override {
    d = 0;
    return false;
  }
  State goal_;
};

struct Agent {
  State start, goal;
};

// Independent check: no two agents share a cell at a step or swap over one;
// each path starts and ends where it should, with unit moves and times 0, 1, ...
void expectConflictFree(const std::vector<std::string>& map, const std::vector<Agent>& agents,
                        const std::unordered_map<int, Path>& paths) {
  ASSERT_EQ(paths.size(), agents.size());
  std::size_t longest = 0;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Path& p = paths.at(static_cast<int>(i));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front()[0], agents[i].start[0]);
    EXPECT_EQ(p.front()[1], agents[i].start[1]);
    EXPECT_EQ(p.back()[0], agents[i].goal[0]);
    EXPECT_EQ(p.back()[1], agents[i].goal[1]);
    for (std::size_t k = 0; k < p.size(); ++k) {
      EXPECT_EQ(p[k][2], static_cast<double>(k));
      EXPECT_NE(map[static_cast<int>(p[k][1])][static_cast<int>(p[k][0])], '#');
      if (k > 0) {
        EXPECT_LE(std::abs(p[k][0] - p[k - 1][0]) + std::abs(p[k][1] - p[k - 1][1]), 1);
      }
    }
    longest = std::max(longest, p.size());
  }
  for (std::size_t t = 0; t < longest; ++t) {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      for (std::size_t j = i + 1; j < agents.size(); ++j) {
        const Path& pi = paths.at(static_cast<int>(i));
        const Path& pj = paths.at(static_cast<int>(j));
        const int ti = static_cast<int>(t);
        EXPECT_FALSE(TimedGridAgent::same(TimedGridAgent::at(pi, ti), TimedGridAgent::at(pj, ti)))
            << "agents " << i << " and " << j << " meet at t=" << t;
        if (t + 1 < longest) {
          EXPECT_FALSE(
              TimedGridAgent::same(TimedGridAgent::at(pi, ti), TimedGridAgent::at(pj, ti + 1)) &&
              TimedGridAgent::same(TimedGridAgent::at(pi, ti + 1), TimedGridAgent::at(pj, ti)))
              << "agents " << i << " and " << j << " swap at t=" << t;
        }
      }
    }
  }
}

double sumOfCosts(const std::unordered_map<int, Path>& paths) {
  double sum = 0.0;
  for (const auto& [id, p] : paths) sum += static_cast<double>(p.size() - 1);
  return sum;
}

// A corridor with side pockets: agents swapping ends must duck into them.
const std::vector<std::string> kCorridor = {
    "#########",
    "#.......#",
    "##.#.#.##",
    "#########",
};

struct RunResult {
  bool ok = false;
  std::unordered_map<int, Path> paths;
  PlannerStats stats;
};

template <class PlannerT, class ParamsT>
RunResult runPlanner(const std::vector<Agent>& agents, double high, double low, ParamsT params,
                     const std::vector<std::string>& map = kCorridor) {
  std::vector<std::shared_ptr<qel::SubcostConstrainedActionSpace>> spaces;
  std::vector<std::unique_ptr<ManhattanHeuristic>> heuristics;
  std::vector<qel::BaseHeuristic*> pointers;
  std::vector<std::string> names;
  std::vector<State> starts, goals;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    names.push_back("agent" + std::to_string(i));
    spaces.push_back(std::make_shared<TimedGridAgent>(map, names.back()));
    heuristics.push_back(std::make_unique<ManhattanHeuristic>());
    pointers.push_back(heuristics.back().get());
    starts.push_back(agents[i].start);
    goals.push_back(agents[i].goal);
  }
  params.high_level_focal_suboptimality = high;
  params.low_level_focal_suboptimality = low;
  params.low_level_heuristic_ptrs = pointers;
  params.time_limit = 20.0;
  PlannerT planner(params);
  planner.initializePlanner(spaces, names, starts, goals);
  RunResult run;
  run.ok = planner.plan(run.paths);
  run.stats = planner.getStats();
  return run;
}

const std::vector<std::vector<Agent>> kProblems = {
    // Two agents swap the corridor's ends.
    {{{1, 1, 0}, {7, 1, -1}}, {{7, 1, 0}, {1, 1, -1}}},
    // Three: the ends swap while the middle agent moves across.
    {{{1, 1, 0}, {7, 1, -1}}, {{7, 1, 0}, {1, 1, -1}}, {{3, 1, 0}, {5, 1, -1}}},
};

// A stop requested on the plan's token ends both levels of the search;
// cleared, it plans again.
TEST(ECBSTest, AStopRequestEndsTheSearch) {
  qel::ECBSParams params;
  qel::EAECBSParams ea_params;
  params.stop.requestStop();
  ea_params.stop.requestStop();
  EXPECT_FALSE((runPlanner<qel::ECBS>(kProblems[0], 1.0, 1.0, params).ok));
  EXPECT_FALSE((runPlanner<qel::EAECBS>(kProblems[0], 1.0, 1.0, ea_params).ok));
  params.stop.clear();
  EXPECT_TRUE((runPlanner<qel::ECBS>(kProblems[0], 1.0, 1.0, params).ok));
}

TEST(ECBSTest, SolvesCorridorSwapsConflictFreeWithinItsBound) {
  for (const auto& agents : kProblems) {
    SCOPED_TRACE(std::to_string(agents.size()) + " agents");
    const RunResult optimal = runPlanner<qel::ECBS>(agents, 1.0, 1.0, qel::ECBSParams{});
    ASSERT_TRUE(optimal.ok);
    expectConflictFree(kCorridor, agents, optimal.paths);
    EXPECT_DOUBLE_EQ(optimal.stats.cost, sumOfCosts(optimal.paths));
    for (double w : {1.3, 2.0}) {
      SCOPED_TRACE("w=" + std::to_string(w));
      const RunResult ecbs = runPlanner<qel::ECBS>(agents, w, w, qel::ECBSParams{});
      ASSERT_TRUE(ecbs.ok);
      expectConflictFree(kCorridor, agents, ecbs.paths);
      EXPECT_LE(sumOfCosts(ecbs.paths), w * sumOfCosts(optimal.paths) + 1e-9);
      EXPECT_GE(sumOfCosts(ecbs.paths), sumOfCosts(optimal.paths));

      const RunResult x = runPlanner<qel::EAECBS>(agents, w, w, qel::EAECBSParams{});
      ASSERT_TRUE(x.ok);
      expectConflictFree(kCorridor, agents, x.paths);
      EXPECT_LE(sumOfCosts(x.paths), w * sumOfCosts(optimal.paths) + 1e-9);
    }
    // Optimal xECBS (bounds 1) finds the optimal sum as well, with the reuse on.
    const RunResult x1 = runPlanner<qel::EAECBS>(agents, 1.0, 1.0, qel::EAECBSParams{});
    ASSERT_TRUE(x1.ok);
    EXPECT_DOUBLE_EQ(sumOfCosts(x1.paths), sumOfCosts(optimal.paths));
  }
}

// b's goal lies on a's way and b gets there first: b must wait in its
// pocket until a has passed. Constraints on single states delay a one step
// at a time while b stays parked; ending the conflict (a clear of b's goal
// from then on, or b arriving later) settles it in a few nodes.
std::vector<std::string> passage(int length) {
  return {std::string(length + 2, '#'), "#" + std::string(length, '.') + "#",
          "######.#" + std::string(length - 6, '#'), std::string(length + 2, '#')};
}

TEST(ECBSTest, ConflictEndingConstraintsSettleAParkedAgentInFewNodes) {
  const auto map = passage(20);
  const std::vector<Agent> agents = {{{1, 1, 0}, {20, 1, -1}}, {{6, 2, 0}, {14, 1, -1}}};
  qel::ECBSParams ending;
  ending.conflict_ending_constraints = true;
  qel::EAECBSParams ending_x;
  ending_x.conflict_ending_constraints = true;
  const RunResult old = runPlanner<qel::ECBS>(agents, 1.5, 1.5, qel::ECBSParams{}, map);
  const RunResult now = runPlanner<qel::ECBS>(agents, 1.5, 1.5, ending, map);
  const RunResult x = runPlanner<qel::EAECBS>(agents, 1.5, 1.5, ending_x, map);
  for (const RunResult* run : {&old, &now, &x}) {
    ASSERT_TRUE(run->ok);
    expectConflictFree(map, agents, run->paths);
  }
  // The plain search steps a along one delay at a time.
  EXPECT_GE(old.stats.num_expanded, 20);
  EXPECT_LE(now.stats.num_expanded, 6);
  EXPECT_LE(x.stats.num_expanded, 6);
  // Within the bound of the optimum (which bound 1 finds).
  const RunResult optimal = runPlanner<qel::ECBS>(agents, 1.0, 1.0, ending, map);
  ASSERT_TRUE(optimal.ok);
  EXPECT_EQ(sumOfCosts(optimal.paths),
            sumOfCosts(runPlanner<qel::ECBS>(agents, 1.0, 1.0, qel::ECBSParams{}, map).paths));
  EXPECT_LE(sumOfCosts(now.paths), 1.5 * sumOfCosts(optimal.paths) + 1e-9);
}

// An agent whose goal the parked one blocks for good: the child that keeps
// it clear of the parked goal runs out of states (the states past the last
// constraint time are finite), and the other child finds the answer.
TEST(ECBSTest, AChildWithoutSolutionRunsOut) {
  const auto map = passage(12);
  // b parks right in front of a's goal; a must get there first.
  const std::vector<Agent> agents = {{{1, 1, 0}, {12, 1, -1}}, {{6, 2, 0}, {11, 1, -1}}};
  qel::ECBSParams ending;
  ending.conflict_ending_constraints = true;
  ending.open_window_expansion_cap = 0;  // exhaustion alone ends it
  const RunResult run = runPlanner<qel::ECBS>(agents, 1.0, 1.0, ending, map);
  ASSERT_TRUE(run.ok);
  expectConflictFree(map, agents, run.paths);
  EXPECT_LE(run.stats.num_expanded, 20);
}

TEST(ECBSTest, NoSolutionAndBadInput) {
  // Two agents in a corridor without pockets cannot swap.
  const std::vector<std::string> tight = {"#####", "#...#", "#####"};
  std::vector<std::shared_ptr<qel::SubcostConstrainedActionSpace>> spaces{
      std::make_shared<TimedGridAgent>(tight, "a"), std::make_shared<TimedGridAgent>(tight, "b")};
  qel::ECBSParams params;
  params.time_limit = 1.0;
  qel::ECBS planner(params);
  EXPECT_THROW(planner.initializePlanner(spaces, {"a"}, {{1, 1, 0}}, {{3, 1, -1}}),
               std::invalid_argument);
  planner.initializePlanner(spaces, {"a", "b"}, {{1, 1, 0}, {3, 1, 0}}, {{3, 1, -1}, {1, 1, -1}});
  std::unordered_map<int, Path> paths;
  EXPECT_FALSE(planner.plan(paths));
  EXPECT_TRUE(paths.empty());
  std::vector<State> single;
  EXPECT_THROW(planner.plan(single), std::runtime_error);
}

// An infinite bound times the zero f of an agent already at its goal is not
// a number, and leaves FOCAL empty: the search says so instead of reading
// past the end of it.
TEST(ECBSTest, AnEmptyFocalListIsAnErrorNotACrash) {
  const std::vector<Agent> agents = {{{1, 1, 0}, {1, 1, -1}}, {{7, 1, 0}, {5, 1, -1}}};
  EXPECT_THROW(runPlanner<qel::ECBS>(agents, 1.0, std::numeric_limits<double>::infinity(),
                                     qel::ECBSParams{}),
               std::logic_error);
  EXPECT_TRUE(runPlanner<qel::ECBS>(agents, 1.0, 1.0, qel::ECBSParams{}).ok);
}

TEST(ECBSTest, ParamsDefaultsOwnTheHighLevelHeuristic) {
  qel::EAECBSParams params;
  EXPECT_EQ(params.time_limit, 60.0);
  EXPECT_FALSE(params.verbose);
  ASSERT_NE(params.high_level_heuristic, nullptr);
  EXPECT_EQ(params.heuristic, params.high_level_heuristic.get());
  EXPECT_EQ(params.high_level_focal_suboptimality, 2.0);
  EXPECT_EQ(params.low_level_focal_suboptimality, 2.0);
  EXPECT_EQ(params.experience_reuse, 1);
  EXPECT_EQ(params.conflict_types_to_constraint_types.at(qel::ConflictType::VERTEX),
            std::vector<qel::ConstraintType>{qel::ConstraintType::VERTEX});
  EXPECT_EQ(params.conflict_types_to_constraint_types.at(qel::ConflictType::EDGE),
            std::vector<qel::ConstraintType>{qel::ConstraintType::EDGE});
  // A copy keeps the heuristic alive after the original is gone.
  std::unique_ptr<qel::EAECBSParams> original = std::make_unique<qel::EAECBSParams>();
  qel::EAECBSParams copy = *original;
  original.reset();
  double h = -1.0;
  EXPECT_TRUE(copy.heuristic->getHeuristic(State{1, 2}, h));
  EXPECT_EQ(h, 0.0);
}

}  // namespace
