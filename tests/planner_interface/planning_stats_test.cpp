/*
 * Pins down the statistics the facade reports: which keys exist, which values mirror the arm's
 * settings, and how counters behave over two plans. The key names are compared as whole sets
 * before any planning, so the values read later are known to exist. Then one joint-space plan must
 * raise the search counters while those of the unused backend stay at zero, and a second plan must
 * raise the running count of breadth-first searches.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"
#include "planners/single_agent_planning_configuration.h"

namespace qel_pi_test {
namespace {

using qel::PlannerInterface;

// Compared for equality together with the manipulation keys, so a statistic that is added, dropped
// or renamed fails the test until these lists follow.
const std::set<std::string> kFixedKeys = {"heuristic_fk_calls",
                                          "heuristic_fk_time",
                                          "heuristic_evaluations",
                                          "heuristic_time",
                                          "heuristic_bfs_runs",
                                          "heuristic_bfs_instances",
                                          "action_space_fk_calls",
                                          "action_space_fk_time",
                                          "action_space_successor_calls",
                                          "action_space_successors_time",
                                          "action_space_states_created",
                                          "action_space_state_creation_time",
                                          "action_space_sequences_time",
                                          "snap_attempts",
                                          "snap_ik_solves",
                                          "snap_ik_time",
                                          "snap_cache_offers",
                                          "snap_fresh_new",
                                          "snap_fresh_duplicates",
                                          "snap_fresh_failures",
                                          "snap_ik_skipped",
                                          "snap_ik_backoff",
                                          "snap_cached_goals",
                                          "ik_max_iter",
                                          "ik_eps",
                                          "ik_dt",
                                          "vamp_config_checks",
                                          "vamp_motion_checks",
                                          "vamp_kernel_blocks",
                                          "vamp_time",
                                          "postprocess_time",
                                          "postprocess_start_edge_invalid",
                                          "postprocess_vamp_time",
                                          "postprocess_vamp_motion_checks"};
// Expected on top of the fixed keys when the action space is a manipulation one, as it is for the
// arm used here.
const std::set<std::string> kManipulationKeys = {"goal_root_ik_time", "goal_root_ik_attempts",
                                                 "goal_root_ik_valid", "short_prims_near_start"};

// The map only views the memory of q, but storing it as a VectorXd copies the numbers, so the goal
// stays valid after a temporary q is gone.
qel::utils::GoalConstraint<double> jointGoal(const std::vector<double>& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

TEST(PlanningStatsTest, NeedsAPlanner) {
  PlannerInterface pi(smallGrid());
  try {
    pi.getPlanningStats();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "getPlanningStats: no planner exists; call make_planner() and plan first.");
  }
}

TEST(PlanningStatsTest, KeysAndSettingsBeforeAndAfterPlans) {
  auto pi = makeArmInterface();
  qel::PlannerContext context = armContext("wAstar");
  makeQuietly(*pi, {"arm"}, context);
  auto space = std::dynamic_pointer_cast<qel::ManipulationActionSpace>(
      pi->getSingleAgentCache()->action_space);
  // Fatal, because the settings are read through this pointer below.
  ASSERT_NE(space, nullptr);

  PlannerStats stats = pi->getPlanningStats();
  std::set<std::string> keys;
  // Only the names are gathered here; the set makes the comparison independent of the order in
  // which they are stored.
  for (const auto& entry : stats.bonus_stats) keys.insert(entry.first);
  std::set<std::string> expected = kFixedKeys;
  expected.insert(kManipulationKeys.begin(), kManipulationKeys.end());
  EXPECT_EQ(keys, expected);
  // Settings are reported before any plan has run. Indexing with [] would quietly add a missing
  // key with the value zero, which is why the key sets were compared first.
  EXPECT_EQ(stats.bonus_stats["ik_max_iter"], space->arm().settings().ik_max_iter);
  EXPECT_EQ(stats.bonus_stats["ik_eps"], space->arm().settings().ik_eps);
  EXPECT_EQ(stats.bonus_stats["ik_dt"], space->arm().settings().ik_dt);
  EXPECT_EQ(stats.bonus_stats["snap_cached_goals"], space->arm().settings().snap_cached_goals);
  EXPECT_EQ(stats.bonus_stats["snap_ik_backoff"], space->arm().settings().snap_ik_backoff);
  // The action space's heuristic is also in the heuristic list: counted once.
  EXPECT_EQ(stats.bonus_stats["heuristic_bfs_instances"], 1.0);

  // Three joint values, as many as the goals have. Both plans share this start, so only the goal
  // changes between them.
  const std::vector<double> start{0.0, 0.3, -0.3};
  testing::internal::CaptureStdout();
  const qel::Trajectory first = pi->Plan(start, jointGoal({0.6, -0.4, 0.5}));
  const std::string out = testing::internal::GetCapturedStdout();
  // Stops here if no path was found, since the checks on the counters below describe a successful
  // plan.
  ASSERT_FALSE(first.positions.empty());
  // The statistics are returned as a snapshot, so they must be fetched again after planning.
  stats = pi->getPlanningStats();
  EXPECT_NE(out.find("\33[1m\33[32m[KOVA]: Planning completed in "), std::string::npos) << out;
  EXPECT_GT(stats.num_expanded, 0);
  EXPECT_GT(stats.bonus_stats["heuristic_evaluations"], 0.0);
  EXPECT_GT(stats.bonus_stats["action_space_successor_calls"], 0.0);
  EXPECT_GT(stats.bonus_stats["postprocess_time"], 0.0);
  EXPECT_EQ(stats.bonus_stats["postprocess_start_edge_invalid"], 0.0);
  // This arm is checked with the coal backend, so the VAMP counters are present but must stay at
  // zero, in the search and in postprocessing alike. The key is streamed to show which one failed.
  for (const char* key : {"vamp_config_checks", "vamp_motion_checks", "vamp_kernel_blocks",
                          "vamp_time", "postprocess_vamp_time", "postprocess_vamp_motion_checks"}) {
    EXPECT_EQ(stats.bonus_stats[key], 0.0) << key;
  }
  // Kept for the comparison after the second plan. At least one search must have run for the first
  // goal.
  const double runs = stats.bonus_stats["heuristic_bfs_runs"];
  EXPECT_GE(runs, 1.0);

  // A second plan to another goal: per-plan counters restart, the count of
  // breadth-first searches keeps growing.
  testing::internal::CaptureStdout();
  // A different goal, so the distances found for the first one no longer serve and another
  // breadth-first search is needed.
  pi->Plan(start, jointGoal({-0.6, 0.5, 0.2}));
  testing::internal::GetCapturedStdout();
  const PlannerStats second = pi->getPlanningStats();
  // Strictly greater, so a counter that restarted and again reached the same number would fail.
  // The snapshot is const, which calls for at(); unlike [], it throws on a missing key instead of
  // adding it.
  EXPECT_GT(second.bonus_stats.at("heuristic_bfs_runs"), runs);
  EXPECT_EQ(second.bonus_stats.at("ik_max_iter"), space->arm().settings().ik_max_iter);
}

}  // namespace
}  // namespace qel_pi_test
