/*
 * Pins down the tables that map text names to planners and heuristics, and the lists of context
 * keys that each planner reports. The lookup test compares whole tables, so adding or renaming an
 * entry has to be followed here. The key tests tie the reported lists to behaviour: they run the
 * single-agent factories and check that what a build leaves in the context is also listed. The
 * last test calls the heuristic factories and checks the concrete types they return.
 */
#include "planners/planner_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "heuristics/bfs_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "planner_fixtures.h"

namespace {

using namespace qel_planners_test;

// Collects the keys in the map's own iteration order. The comparisons below therefore check the
// order as well as the names, with capitals before small letters, so "ARAstar" precedes "Astar"
// and "vamp_rrtc" follows "MHAstar".
template <class Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

TEST(PlannerRegistryTest, EntriesAndExactLookup) {
  EXPECT_EQ(keysOf(qel::heuristicFactoryRegistry()),
            (std::vector<std::string>{"bfs", "joint_euclidean", "joint_euclidean_remove_time"}));
  // The heuristics made from a planner's parts, and what the names say.
  EXPECT_EQ(keysOf(qel::partsHeuristicRegistry()),
            (std::vector<std::string>{"joint_steps", "joint_time", "joint_time_floor"}));
  EXPECT_TRUE(qel::isSharedBfsHeuristic("bfs"));
  EXPECT_FALSE(qel::isSharedBfsHeuristic("joint_time"));
  // These names come from both heuristic tables, so the answer depends on what a heuristic
  // measures and not on which table makes it.
  for (const char* joint : {"joint_euclidean", "joint_euclidean_remove_time", "joint_time",
                            "joint_steps", "joint_time_floor"}) {
    EXPECT_TRUE(qel::measuresJointDistances(joint)) << joint;
  }
  for (const char* other : {"bfs", "unknown", ""}) {
    EXPECT_FALSE(qel::measuresJointDistances(other)) << other;
  }
  using qel::ActionSpaceKind;
  using qel::AgentKind;
  // The rows must stay in key order, because their ids are also compared with the table's keys as
  // one list.
  const struct {
    const char* id;
    AgentKind agents;
    ActionSpaceKind space;
    bool shares_experience;
  } expected[] = {
      {"ARAstar", AgentKind::kSingle, ActionSpaceKind::kManipulation, false},
      {"Astar", AgentKind::kSingle, ActionSpaceKind::kManipulation, false},
      {"ECBS", AgentKind::kMulti, ActionSpaceKind::kMultiAgent, false},
      {"MGS", AgentKind::kSingle, ActionSpaceKind::kMGS, false},
      {"MHAstar", AgentKind::kSingle, ActionSpaceKind::kManipulation, false},
      {"vamp_rrtc", AgentKind::kSingle, ActionSpaceKind::kNone, false},
      {"wAstar", AgentKind::kSingle, ActionSpaceKind::kManipulation, false},
      {"wPASE", AgentKind::kSingle, ActionSpaceKind::kEdge, false},
      {"xECBS", AgentKind::kMulti, ActionSpaceKind::kMultiAgent, true},
  };
  std::vector<std::string> ids;
  for (const auto& entry : expected) ids.push_back(entry.id);
  EXPECT_EQ(keysOf(qel::plannerRegistry()), ids);
  for (const auto& entry : expected) {
    const qel::PlannerDescriptor* planner = qel::findPlanner(entry.id);
    // Ends the test here, as the lines below dereference the pointer.
    ASSERT_NE(planner, nullptr) << entry.id;
    EXPECT_EQ(planner->id, entry.id);
    EXPECT_EQ(planner->agents, entry.agents) << entry.id;
    EXPECT_EQ(planner->action_space, entry.space) << entry.id;
    EXPECT_EQ(planner->shares_experience, entry.shares_experience) << entry.id;
    // Exactly the factory of its agent kind.
    EXPECT_EQ(static_cast<bool>(planner->make_single), entry.agents == AgentKind::kSingle)
        << entry.id;
    EXPECT_EQ(static_cast<bool>(planner->make_multi), entry.agents == AgentKind::kMulti)
        << entry.id;
  }
  // Lookup neither folds case nor trims: "Astar " with its trailing blank is as unknown as the
  // empty name, and both give nullptr instead of an exception.
  for (const char* id : {"astar", "ASTAR", "ecbs", "", "Astar "}) {
    EXPECT_EQ(qel::findPlanner(id), nullptr) << id;
  }
  // Both accessors hand out the one table.
  EXPECT_EQ(&qel::plannerRegistry(), &qel::plannerRegistry());
  // The table's values are themselves pointers to descriptors, so a lookup must return the same
  // address and not a copy.
  EXPECT_EQ(qel::findPlanner("MGS"), qel::plannerRegistry().at("MGS"));
}

bool listed(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

TEST(PlannerRegistryTest, KeysListTheOwnParametersFirstThenTheBuildSteps) {
  const std::vector<std::string> rrtc = qel::findPlanner("vamp_rrtc")->keys();
  // Guards the range begin() to begin() + 4 below, which would be invalid for a shorter list.
  ASSERT_GE(rrtc.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(rrtc.begin(), rrtc.begin() + 4),
            (std::vector<std::string>{"rrtc_range", "rrtc_max_iterations", "rrtc_max_samples",
                                      "rrtc_simplify"}));
  // params holds just the planner's own settings. keys() puts the shared ones of the build steps
  // after them.
  EXPECT_EQ(qel::findPlanner("MGS")->params.size(), 24u);
  // Only the lattice spaces take the IK, snap and packing settings.
  const struct {
    const char* id;
    bool space_settings;
  } kinds[] = {{"Astar", true}, {"MGS", true}, {"vamp_rrtc", true}, {"wPASE", false}};
  for (const auto& kind : kinds) {
    const std::vector<std::string> keys = qel::findPlanner(kind.id)->keys();
    for (const char* shared : {"mprim_path", "resolution", "resolution_prismatic", "ee_speed",
                               "time_limit", "allowed_planning_time", "verbose"}) {
      EXPECT_TRUE(listed(keys, shared)) << kind.id << " " << shared;
    }
    // Compares in both directions: wPASE must not list the key, just as the others must list it.
    EXPECT_EQ(listed(keys, "ik_max_iter"), kind.space_settings) << kind.id;
    EXPECT_EQ(listed(keys, "vamp_packed_edges"), kind.space_settings) << kind.id;
  }
  // Multi-agent settings are given per robot, so the list holds the literal placeholder
  // "<articulation>" where a real context has the robot's name.
  for (const char* id : {"ECBS", "xECBS"}) {
    EXPECT_EQ(
        qel::findPlanner(id)->keys(),
        (std::vector<std::string>{"weight_low_level_heuristic", "high_level_focal_suboptimality",
                                  "low_level_focal_suboptimality", "conflict_ending_constraints",
                                  "heuristic_<articulation>", "mprim_path_<articulation>",
                                  "verbose", "resolution_<articulation>"}))
        << id;
  }
}

// A key a build writes back that its descriptor does not list is a key the
// planner cannot name.
TEST(PlannerRegistryTest, EveryKeyABuildWritesBackIsListed) {
  // ECBS and xECBS are left out because they have no make_single to call.
  for (const char* id : {"Astar", "wAstar", "ARAstar", "MHAstar", "MGS", "wPASE", "vamp_rrtc"}) {
    Scene scene;
    qel::PlannerContext context = armContext();
    const qel::PlannerDescriptor* planner = qel::findPlanner(id);
    testing::internal::CaptureStdout();
    try {
      ASSERT_TRUE(planner->make_single(scene.name, context, scene.world, scene.grid, scene.cache))
          << id;
    } catch (...) {
      // The capture has to end before the exception travels on, since GoogleTest allows only one
      // stdout capture at a time and the next CaptureStdout would abort the program.
      testing::internal::GetCapturedStdout();
      throw;
    }
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> keys = planner->keys();
    // The factory takes the context by reference and adds its defaults to it, so this loop sees
    // the keys that were passed in and those the build added.
    for (const auto& entry : context)
      EXPECT_TRUE(listed(keys, entry.first)) << id << " " << entry.first;
    EXPECT_EQ(scene.cache->planner_name, id);
  }
}

// Each factory is called with the robot's name, the grid and the world, and the result is cast
// down, since the name alone does not prove which class was made.
TEST(PlannerRegistryTest, HeuristicFactoriesMakeTheirHeuristics) {
  Scene scene;
  const auto& registry = qel::heuristicFactoryRegistry();
  testing::internal::CaptureStdout();
  auto bfs = registry.at("bfs")("arm", scene.grid, scene.world);
  auto angles = registry.at("joint_euclidean")("arm", scene.grid, scene.world);
  auto timed = registry.at("joint_euclidean_remove_time")("arm", scene.grid, scene.world);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(dynamic_cast<qel::BFSHeuristic*>(bfs.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::JointAnglesHeuristic*>(angles.get()), nullptr);
  EXPECT_NE(dynamic_cast<qel::EuclideanRemoveTimeHeuristic*>(timed.get()), nullptr);
}

}  // namespace
