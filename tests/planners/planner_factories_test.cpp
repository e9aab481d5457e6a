// The planners' factories by name and through the factory registry.
#include "planners/planner_factories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planner_fixtures.h"
#include "planners/planner_registry.h"
#include "search/planners/planner.h"

namespace {

using namespace qel_planners_test;

template <class Factory, class Cache, class Names>
std::shared_ptr<qel::Planner> quietly(const Factory& factory, Names& names,
                                      qel::PlannerContext& context, const Scene& scene,
                                      Cache& cache) {
  testing::internal::CaptureStdout();
  try {
    auto planner = factory(names, context, scene.world, scene.grid, cache);
    testing::internal::GetCapturedStdout();
    return planner;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}

// Every single-agent id has its factory in the registry; the named function
// and the registry's entry build the same planner and then reuse it.
TEST(PlannerFactoriesTest, NamedFactoriesAreTheRegistryEntries) {
  const struct {
    const char* id;
    qel::PlannerFactory named;
  } factories[] = {
      {"ARAstar", qel::makeOrUpdateARAStarPlanner}, {"Astar", qel::makeOrUpdateAStarPlanner},
      {"MGS", qel::makeOrUpdateMGSPlanner},         {"MHAstar", qel::makeOrUpdateMHAStarPlanner},
      {"vamp_rrtc", qel::makeOrUpdateVampRrtcPlanner}, {"wAstar", qel::makeOrUpdateWAStarPlanner},
      {"wPASE", qel::makeOrUpdateWPASEPlanner},
  };
  const auto& registry = qel::plannerFactoryRegistry();
  std::vector<std::string> ids;
  for (const auto& entry : registry) ids.push_back(entry.first);
  std::vector<std::string> expected;
  for (const auto& entry : factories) expected.push_back(entry.id);
  EXPECT_EQ(ids, expected);  // ordered, and without "ECBS" and "xECBS"
  EXPECT_EQ(registry.count("astar"), 0u);

  for (const auto& entry : factories) {
    Scene scene;
    qel::PlannerContext context = armContext();
    const auto built = quietly(entry.named, scene.name, context, scene, scene.cache);
    ASSERT_NE(built, nullptr) << entry.id;
    ASSERT_NE(scene.cache, nullptr) << entry.id;
    EXPECT_EQ(scene.cache->planner_name, entry.id);
    EXPECT_EQ(scene.cache->planner, built) << entry.id;
    const auto record = scene.cache;
    // The registry's entry finds the record still good: the same planner.
    const auto again = quietly(registry.at(entry.id), scene.name, context, scene, scene.cache);
    EXPECT_EQ(again, built) << entry.id;
    EXPECT_EQ(scene.cache, record) << entry.id;
    // Another planner's factory replaces it.
    const char* other = std::string(entry.id) == "Astar" ? "wAstar" : "Astar";
    const auto replaced = quietly(registry.at(other), scene.name, context, scene, scene.cache);
    EXPECT_NE(replaced, built) << entry.id;
    EXPECT_EQ(scene.cache->planner_name, other);
  }
}

// Two arms planned together, by the two multi-agent factories.
TEST(PlannerFactoriesTest, MultiAgentFactoriesBuildThenReuse) {
  const struct {
    const char* id;
    decltype(&qel::makeOrUpdateECBSPlanner) named;
  } factories[] = {{"ECBS", qel::makeOrUpdateECBSPlanner},
                   {"xECBS", qel::makeOrUpdateXECBSPlanner}};
  for (const auto& entry : factories) {
    Scene scene;
    scene.world->addArticulation(makeRobot("plan_arm", "arm2"), true);
    std::vector<std::string> agents = {"arm", "arm2"};
    qel::PlannerContext context = {
        {"mprim_path_arm", dataPath("plan_2dof_mprim.yaml")},
        {"mprim_path_arm2", dataPath("plan_2dof_mprim.yaml")}};
    std::shared_ptr<qel::MultiAgentPlanningConfiguration> cache;
    const auto built = quietly(entry.named, agents, context, scene, cache);
    ASSERT_NE(built, nullptr) << entry.id;
    ASSERT_NE(cache, nullptr) << entry.id;
    EXPECT_EQ(cache->planner_name, entry.id);
    EXPECT_EQ(cache->planner, built);
    EXPECT_EQ(cache->action_spaces.size(), 2u);
    const auto again = quietly(qel::findPlanner(entry.id)->make_multi, agents, context, scene, cache);
    EXPECT_EQ(again, built) << entry.id;
  }
}

}  // namespace
