/*
 * Holds a stored planning record against a new request and checks both the verdict of
 * isSingleAgentCacheValid and the text it prints. record() supplies the baseline, and check() runs
 * the comparison with the global verbose flag on while stdout is captured. The expected text is
 * put together from cyan() lines, so wording and order both count where the whole output is
 * compared. The last test also passes a planning world and edits it between checks.
 */
#include "planners/single_agent_planning_configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "planner_fixtures.h"

namespace {

using namespace qel_planners_test;
using qel::PlannerContext;
using qel::SingleAgentPlanningConfiguration;
using Strings = std::vector<std::string>;

// Ends in a newline, so joined calls equal consecutive printed lines.
std::string cyan(const std::string& text) { return "\33[36m" + text + "\33[0m\n"; }

// Builds a new record on each call, so a test may alter its copy without touching another's.
std::shared_ptr<SingleAgentPlanningConfiguration> record() {
  auto cache = std::make_shared<SingleAgentPlanningConfiguration>();
  cache->planner_name = "wAstar";
  cache->heuristic_names = {"bfs"};
  cache->group_name = "arm";
  cache->context = {{"weight", std::string("5")},
                    {"resolution", std::string("1")},
                    {"inadmissible_heuristics", Strings{"bfs", "joint_time"}},
                    {"only_cached", std::string("x")}};
  return cache;
}

// Runs the check with diagnostics on and returns (result, printed text).
std::pair<bool, std::string> check(const std::string& group, const std::string& planner,
                                   const Strings& heuristics, const PlannerContext& context,
                                   const std::shared_ptr<SingleAgentPlanningConfiguration>& cache,
                                   const std::shared_ptr<qel::PlanningWorld>& world = nullptr) {
  // The flag is global: it goes back to false after the call, or later silent checks would print.
  g_planner_verbose = true;
  testing::internal::CaptureStdout();
  const bool valid =
      qel::isSingleAgentCacheValid(group, planner, heuristics, context, cache, world);
  std::string out = testing::internal::GetCapturedStdout();
  g_planner_verbose = false;
  return {valid, out};
}

TEST(SingleAgentCacheTest, NoRecordStopsEarly) {
  const auto [valid, out] = check("arm", "Astar", {"bfs"}, {}, nullptr);
  EXPECT_FALSE(valid);
  EXPECT_EQ(out,
            cyan("Checking cache validity...") + cyan("No cache found. Creating new planner."));
}

TEST(SingleAgentCacheTest, MatchingRequestIsValidAndIgnoresCachedOnlyKeys) {
  // Equal strings and an equal list; "only_cached" is not looked at.
  const PlannerContext context{{"weight", std::string("5")},
                               {"inadmissible_heuristics", Strings{"bfs", "joint_time"}}};
  // The record also holds "resolution", which the request leaves out, and the verdict is still
  // valid.
  const auto [valid, out] = check("arm", "wAstar", {"bfs"}, context, record());
  EXPECT_TRUE(valid);
  EXPECT_EQ(out, cyan("Checking cache validity...") + cyan("Cache is valid."));

  // With the flag off the verdict is the same and nothing is printed.
  g_planner_verbose = false;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(qel::isSingleAgentCacheValid("arm", "wAstar", {"bfs"}, context, record()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SingleAgentCacheTest, EveryDifferenceIsReportedInOrder) {
  const PlannerContext context{{"inadmissible_heuristics", std::string("bfs")},
                               {"new_key", Strings{"a"}},
                               {"weight", std::string("7")}};
  // Two heuristic names against the record's one: a differing count gets its own message.
  const auto [valid, out] = check("arm2", "ARAstar", {"bfs", "joint_time"}, context, record());
  EXPECT_FALSE(valid);
  // One mismatch does not end the comparison. "new_key" is missing from the record and holds a
  // list in the request, so both sides print empty though it counts as changed.
  EXPECT_EQ(out, cyan("Checking cache validity...") +
                     cyan("Planner name changed. Was: wAstar, Now: ARAstar") +
                     cyan("Heuristic names changed.") +
                     cyan("Group name changed. Was: arm, Now: arm2") +
                     // a list on one side shows as empty text
                     cyan("Parameter inadmissible_heuristics changed. Was: , Now: bfs") +
                     cyan("Parameter new_key changed. Was: , Now: ") +
                     cyan("Parameter weight changed. Was: 5, Now: 7") + cyan("Cache is invalid."));
}

TEST(SingleAgentCacheTest, SameCountOtherHeuristicNameInvalidatesSilently) {
  // One name against one name, "joint_time" for "bfs": the verdict turns false with no line giving
  // the reason.
  const auto [valid, out] = check("arm", "wAstar", {"joint_time"}, {}, record());
  EXPECT_FALSE(valid);
  EXPECT_EQ(out, cyan("Checking cache validity...") + cyan("Cache is invalid."));
}

TEST(SingleAgentCacheTest, WorldChangesInvalidateTheRecord) {
  Scene scene;
  auto cache = record();
  // The record keeps the articulation object itself, which the re-adding step below relies on.
  cache->articulation = scene.world->getArticulation("arm");
  EXPECT_TRUE(check("arm", "wAstar", {"bfs"}, {}, cache, scene.world).first);

  // Another planned articulation appears: the space's list would be stale.
  scene.world->addArticulation(makeRobot("plan_arm", "other"), true);
  auto [valid, out] = check("arm", "wAstar", {"bfs"}, {}, cache, scene.world);
  EXPECT_FALSE(valid);
  EXPECT_NE(out.find(cyan("Other planned articulations changed. Was: [], Now: [other]")),
            std::string::npos);
  // Bringing the list up to date makes the record valid again, so the list was the only mismatch.
  cache->other_planned_articulations = {"other"};
  EXPECT_TRUE(check("arm", "wAstar", {"bfs"}, {}, cache, scene.world).first);

  // The articulation is removed and added again under the same name.
  ASSERT_TRUE(scene.world->removeArticulation("arm"));
  // Same name but a new object, so a comparison by name alone would miss the change.
  scene.world->addArticulation(makeRobot("plan_arm", "arm"), true);
  std::tie(valid, out) = check("arm", "wAstar", {"bfs"}, {}, cache, scene.world);
  EXPECT_FALSE(valid);
  EXPECT_NE(out.find(cyan("Articulation arm changed since the cache was built.")),
            std::string::npos);
}

}  // namespace
