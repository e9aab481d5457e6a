// The facade's single-agent planners against the factory registry, and the
// kinds of action space single-agent planning resolves.
#include "planners/single_agent_action_space.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm_space.h"
#include "planner_interface_fixtures.h"
#include "planners/planner_registry.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "support/stub_action_space.h"

namespace {

using namespace qel_pi_test;

// Every entry of the registry, called directly, builds the planner that
// make_planner builds through the facade: the same kind of planner and of
// action space, the same heuristics and the same context once the facade's
// own "validity_backend" is set aside. Its space resolves to its kind.
TEST(SingleAgentFactoriesTest, EveryRegistryEntryBuildsWhatMakePlannerBuilds) {
  for (const auto& [id, factory] : qel::plannerFactoryRegistry()) {
    auto facade = makeArmInterface();
    makeQuietly(*facade, {"arm"}, armContext(id));
    const auto& via_facade = *facade->getSingleAgentCache();

    auto other = makeArmInterface();
    std::string name = "arm";
    qel::PlannerContext context = armContext(id);
    std::shared_ptr<qel::SingleAgentPlanningConfiguration> cache;
    testing::internal::CaptureStdout();
    const auto planner =
        factory(name, context, other->getPlanningWorld(), other->getOccupancyGrid(), cache);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(planner, nullptr) << id;
    ASSERT_NE(cache, nullptr) << id;

    const qel::Planner& direct_planner = *planner;
    const qel::Planner& facade_planner = *facade->getPlanner();
    EXPECT_EQ(typeid(direct_planner), typeid(facade_planner)) << id;
    const qel::ActionSpace& direct_space = *cache->action_space;
    const qel::ActionSpace& facade_space = *via_facade.action_space;
    EXPECT_EQ(typeid(direct_space), typeid(facade_space)) << id;
    EXPECT_EQ(cache->planner_name, via_facade.planner_name);
    EXPECT_EQ(cache->heuristic_names, via_facade.heuristic_names) << id;
    EXPECT_EQ(cache->mprim_path, via_facade.mprim_path) << id;
    qel::PlannerContext facade_context = via_facade.context;
    EXPECT_EQ(facade_context.erase("validity_backend"), 1u) << id;
    EXPECT_EQ(cache->context, facade_context) << id;

    const auto resolved = qel::resolveSingleAgentActionSpace(via_facade.action_space);
    EXPECT_EQ(resolved.index(), id == "wPASE" ? 1u : id == "vamp_rrtc" ? 2u : 0u) << id;
    const auto held = std::visit(
        [](const auto& space) { return std::static_pointer_cast<qel::ActionSpace>(space); },
        resolved);
    EXPECT_EQ(held, via_facade.action_space) << id;
  }
}

TEST(SingleAgentFactoriesTest, OnlyTheSpaceKindsResolve) {
  for (const std::shared_ptr<qel::ActionSpace>& space :
       {std::shared_ptr<qel::ActionSpace>(),
        std::shared_ptr<qel::ActionSpace>(std::make_shared<qel::test::StubActionSpace>())}) {
    try {
      qel::resolveSingleAgentActionSpace(space);
      FAIL() << "no error";
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), "Action space is not of the expected types.");
    }
  }
}

}  // namespace
