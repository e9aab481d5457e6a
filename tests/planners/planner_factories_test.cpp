// The planners' factories by name and through the factory registry.
#include "planners/planner_factories.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "planner_fixtures.h"
#include "planners/planner_registry.h"
#include "search/planners/ecbs.h"
#include "search/planners/planner.h"

namespace {

using namespace qel_planners_test;

// A template because single-agent factories take one name and multi-agent ones a list, each with
// its own cache type. Names, context and cache are passed by reference so that the factory can
// update them. The capture is ended on both paths, as GoogleTest aborts if a second one starts
// while the first is open.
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
  // Kept in the registry's order, which compares bytes, so capitals come before small letters:
  // "ARAstar" precedes "Astar" because 'R' sorts before 's'. A new single-agent planner needs a
  // row at its sorted place, or the comparison of ids fails.
  const struct {
    const char* id;
    qel::PlannerFactory named;
  } factories[] = {
      {"ARAstar", qel::makeOrUpdateARAStarPlanner},
      {"Astar", qel::makeOrUpdateAStarPlanner},
      {"MGS", qel::makeOrUpdateMGSPlanner},
      {"MHAstar", qel::makeOrUpdateMHAStarPlanner},
      {"vamp_rrtc", qel::makeOrUpdateVampRrtcPlanner},
      {"wAstar", qel::makeOrUpdateWAStarPlanner},
      {"wPASE", qel::makeOrUpdateWPASEPlanner},
  };
  const auto& registry = qel::plannerFactoryRegistry();
  std::vector<std::string> ids;
  for (const auto& entry : registry) ids.push_back(entry.first);
  std::vector<std::string> expected;
  for (const auto& entry : factories) expected.push_back(entry.id);
  EXPECT_EQ(ids, expected);  // ordered, and without "ECBS" and "xECBS"
  // Lookup is case-sensitive, so "astar" does not find "Astar".
  EXPECT_EQ(registry.count("astar"), 0u);

  for (const auto& entry : factories) {
    // A new scene for each id starts without a cache record, which forces the first call to build.
    Scene scene;
    qel::PlannerContext context = armContext();
    const auto built = quietly(entry.named, scene.name, context, scene, scene.cache);
    ASSERT_NE(built, nullptr) << entry.id;
    ASSERT_NE(scene.cache, nullptr) << entry.id;
    EXPECT_EQ(scene.cache->planner_name, entry.id);
    EXPECT_EQ(scene.cache->planner, built) << entry.id;
    // A second owner of the record, to show below that reuse keeps the record itself and not just
    // the planner inside it.
    const auto record = scene.cache;
    // The registry's entry finds the record still good: the same planner.
    const auto again = quietly(registry.at(entry.id), scene.name, context, scene, scene.cache);
    EXPECT_EQ(again, built) << entry.id;
    EXPECT_EQ(scene.cache, record) << entry.id;
    // Another planner's factory replaces it.
    const char* other = std::string(entry.id) == "Astar" ? "wAstar" : "Astar";
    const auto replaced = quietly(registry.at(other), scene.name, context, scene, scene.cache);
    // Still holding the first planner keeps its address from being reused, so different pointers
    // really mean different planners.
    EXPECT_NE(replaced, built) << entry.id;
    EXPECT_EQ(scene.cache->planner_name, other);
  }
}

// Two arms planned together, by the two multi-agent factories.
TEST(PlannerFactoriesTest, MultiAgentFactoriesBuildThenReuse) {
  const struct {
    const char* id;
    // Takes the function's own pointer type, which the xECBS factory has to share to fit in the
    // same table.
    decltype(&qel::makeOrUpdateECBSPlanner) named;
  } factories[] = {{"ECBS", qel::makeOrUpdateECBSPlanner},
                   {"xECBS", qel::makeOrUpdateXECBSPlanner}};
  for (const auto& entry : factories) {
    Scene scene;
    // The second arm must be in the world under the name used in the agents list.
    scene.world->addArticulation(makeRobot("plan_arm", "arm2"), true);
    std::vector<std::string> agents = {"arm", "arm2"};
    // Each agent has its own motion primitive key, ending in the agent's name; both point to the
    // same file here.
    qel::PlannerContext context = {{"mprim_path_arm", dataPath("plan_2dof_mprim.yaml")},
                                   {"mprim_path_arm2", dataPath("plan_2dof_mprim.yaml")}};
    std::shared_ptr<qel::MultiAgentPlanningConfiguration> cache;
    const auto built = quietly(entry.named, agents, context, scene, cache);
    ASSERT_NE(built, nullptr) << entry.id;
    ASSERT_NE(cache, nullptr) << entry.id;
    EXPECT_EQ(cache->planner_name, entry.id);
    EXPECT_EQ(cache->planner, built);
    EXPECT_EQ(cache->action_spaces.size(), 2u);
    // The second call goes through the registry's multi-agent entry with the same context and
    // cache, so an equal pointer shows both that the entry matches the named function and that the
    // planner is reused.
    const auto again =
        quietly(qel::findPlanner(entry.id)->make_multi, agents, context, scene, cache);
    EXPECT_EQ(again, built) << entry.id;
  }
}

// The conflict-ending constraints are on unless the context turns them off;
// a value that is not a switch is refused before anything is built.
TEST(PlannerFactoriesTest, ConflictEndingConstraintsFollowTheirKey) {
  // The scene is shared by all cases, but each case starts with an empty cache, so no case can
  // pass on a planner built for another.
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_arm", "arm2"), true);
  std::vector<std::string> agents = {"arm", "arm2"};
  const struct {
    const char* text;  // null: absent
    bool on;
  } cases[] = {{nullptr, true}, {"true", true}, {"1", true}, {"false", false}, {"0", false}};
  for (const auto& entry : cases) {
    qel::PlannerContext context = {{"mprim_path_arm", dataPath("plan_2dof_mprim.yaml")},
                                   {"mprim_path_arm2", dataPath("plan_2dof_mprim.yaml")}};
    // Left out for the null case, which tests the default and is not the same as an empty text.
    if (entry.text) context["conflict_ending_constraints"] = std::string(entry.text);
    std::shared_ptr<qel::MultiAgentPlanningConfiguration> cache;
    const auto built = quietly(qel::makeOrUpdateXECBSPlanner, agents, context, scene, cache);
    // The xECBS factory also yields an ECBS object, whose parameters show what the text was turned
    // into.
    const auto* planner = dynamic_cast<const qel::ECBS*>(built.get());
    ASSERT_NE(planner, nullptr);
    EXPECT_EQ(planner->params().conflict_ending_constraints, entry.on)
        << (entry.text ? entry.text : "absent");
    // The default is not written back: an absent key stays absent after the build.
    EXPECT_EQ(context.count("conflict_ending_constraints"), entry.text ? 1u : 0u);

    // A copy of the context that has just built a planner, so the one bad value is what differs in
    // the settings.
    qel::PlannerContext bad = context;
    bad["conflict_ending_constraints"] = std::string("yes");
    const auto kept = cache;
    try {
      // This is the other factory, handed a cache that holds an xECBS planner. It would have
      // reason to replace the record, so an unchanged pointer shows that the value is checked
      // first.
      quietly(qel::makeOrUpdateECBSPlanner, agents, bad, scene, cache);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'conflict_ending_constraints'"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(cache, kept);
  }
}

}  // namespace
