/*
 * Covers the facade's defaults, its checks of grid settings, and the creation of planners. The
 * grid test runs a table of bad fields through both the constructor and setGrid. The planner tests
 * go from refused requests to a successful one, following the validity backend from the caller's
 * context into the cached context and the active backend. The final test shows what a repeated
 * request must clear from a planner that is reused.
 */
#include "planner_interface/planner_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "planner_interface_fixtures.h"
#include "planners/single_agent_planning_configuration.h"
#include "world/planning_world.h"

namespace qel_pi_test {
namespace {

using qel::PlannerContext;
using qel::PlannerInterface;
using Strings = std::vector<std::string>;

TEST(PlannerInterfaceCoreTest, DefaultFacadeHasTheDefaultGridAndNoPlanner) {
  PlannerInterface pi;
  const dova::GridConfig& c = pi.getGridConfig();
  EXPECT_EQ(c.size_x, 2.0);
  EXPECT_EQ(c.size_y, 2.0);
  EXPECT_EQ(c.size_z, 2.0);
  EXPECT_EQ(c.resolution, 0.02);
  EXPECT_EQ(c.origin_x, -1.0);
  EXPECT_EQ(c.origin_y, -1.0);
  EXPECT_EQ(c.origin_z, 0.0);
  EXPECT_EQ(c.max_distance, 0.2);
  EXPECT_TRUE(c.ref_counted);
  // The distance field must be built from the same settings the facade reports.
  EXPECT_EQ(pi.getOccupancyGrid()->getDistanceField()->resolution, 0.02);
  EXPECT_EQ(pi.getPlanner(), nullptr);
  EXPECT_EQ(pi.getSingleAgentCache(), nullptr);
  // Must return at once on a facade that has never planned.
  pi.finishBackgroundWork();  // nothing to wait for
  EXPECT_EQ(pi.getAvailableValidityBackends(), (Strings{"coal", "vamp"}));
  EXPECT_EQ(pi.getActiveValidityBackend(), "none");
  EXPECT_FALSE(pi.isRobotVampSupported("nobody"));
  EXPECT_EQ(pi.getVampSupportedRobots(), (Strings{"fetch", "panda", "ridgeback_ur10e", "ur5"}));
}

// Grid settings come from the user; each bad field is refused by name, by
// the constructor and by setGrid alike, and setGrid then changes nothing.
TEST(PlannerInterfaceCoreTest, BadGridConfigsAreRefusedByName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* field;
    // A plain function pointer, so the setters in the table must be lambdas without captures.
    void (*apply)(dova::GridConfig&, double);
    double value;
  };
  // Zero, negative, infinite and NaN values are spread over the fields. NaN needs a check of its
  // own kind, because every ordered comparison with it is false: a test such as "resolution <= 0"
  // would let it through.
  const Case cases[] = {
      {"size_x", [](dova::GridConfig& c, double v) { c.size_x = v; }, 0.0},
      {"size_y", [](dova::GridConfig& c, double v) { c.size_y = v; }, -1.0},
      {"size_z", [](dova::GridConfig& c, double v) { c.size_z = v; }, inf},
      {"resolution", [](dova::GridConfig& c, double v) { c.resolution = v; }, 0.0},
      {"resolution", [](dova::GridConfig& c, double v) { c.resolution = v; }, nan},
      {"origin_x", [](dova::GridConfig& c, double v) { c.origin_x = v; }, nan},
      {"origin_z", [](dova::GridConfig& c, double v) { c.origin_z = v; }, -inf},
      {"max_distance", [](dova::GridConfig& c, double v) { c.max_distance = v; }, -0.1},
      {"max_distance", [](dova::GridConfig& c, double v) { c.max_distance = v; }, inf},
  };
  PlannerInterface pi(smallGrid());
  // An object in the grid makes a change visible: a grid rebuilt or emptied by a refused setGrid
  // would show in the pointer or the cell count.
  pi.addBox("box", {0.2, 0.2, 0.2}, at(0.3, 0.0, 0.3));
  const auto grid_before = pi.getOccupancyGrid();
  const std::size_t cells_before = grid_before->getOccupiedVoxelCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
    // Starts from a good configuration each time, so a single field is bad and the message must
    // name that one.
    dova::GridConfig config = smallGrid();
    c.apply(config, c.value);
    try {
      PlannerInterface bad(config);
      ADD_FAILURE() << "constructor accepted the configuration";
    } catch (const std::invalid_argument& e) {
      // The prefix tells the two entry points apart: "PlannerInterface:" here, "setGrid:" below.
      // Only the start of the message is matched, which leaves the wording after the field name
      // free.
      EXPECT_NE(std::string(e.what()).find(std::string("PlannerInterface: GridConfig ") + c.field),
                std::string::npos)
          << e.what();
    }
    try {
      pi.setGrid(config);
      ADD_FAILURE() << "setGrid accepted the configuration";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("setGrid: GridConfig ") + c.field),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(pi.getOccupancyGrid(), grid_before);
    EXPECT_EQ(pi.getGridConfig().resolution, 0.05);
    EXPECT_EQ(grid_before->getOccupiedVoxelCount(), cells_before);
  }
}

TEST(PlannerInterfaceMakePlannerTest, RefusesBadRequestsWithTheirMessages) {
  auto pi = makeArmInterface();
  // Compares the whole message but catches std::exception, so the exact exception type is not part
  // of this check.
  auto expectError = [&](Strings names, PlannerContext context, const std::string& message) {
    SCOPED_TRACE(message);
    try {
      makeQuietly(*pi, names, context);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectError({}, armContext("Astar"), "At least one articulation must be provided.");
  expectError({"ghost"}, armContext("Astar"), "Articulation with name ghost does not exist.");
  // Backend names are case sensitive: "VAMP" is unknown although "vamp" is accepted.
  PlannerContext capitals = armContext("Astar");
  capitals["validity_backend"] = "VAMP";
  expectError({"arm"}, capitals,
              "Unknown validity backend 'VAMP'. Expected one of: coal, vamp, auto.");
  // The number of names selects the family of planners. "ECBS" is unknown for one arm, and
  // "Astar", fine for one arm, is refused below for two.
  expectError({"arm"}, armContext("ECBS"), "Unknown planner: ECBS");
  // The second arm makes the multi-agent branch reachable; the remaining cases depend on it.
  pi->addArticulation("arm_b", "ee", dataPath("pi_arm.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                      true, {});
  expectError({"arm", "arm_b"}, armContext("Astar"),
              "Multi-agent planner name not supported: Astar");
  PlannerContext multi_vamp = armContext("ECBS");
  multi_vamp["validity_backend"] = "vamp";
  expectError({"arm", "arm_b"}, multi_vamp,
              "The VAMP validity backend is currently supported only for single-agent planners. "
              "Multi-agent VAMP verification is deferred to Phase 2; select 'coal' for "
              "ECBS/xECBS.");
  PlannerContext missing_mprim = armContext("xECBS");
  // The path is looked up under a key that ends in the articulation's name, so spoiling one arm's
  // entry is enough to refuse the whole request.
  missing_mprim["mprim_path_arm"] = "/nonexistent/arm.mprim";
  expectError({"arm", "arm_b"}, missing_mprim, "Mprim path does not exist: /nonexistent/arm.mprim");
  // None of the refused requests may leave a planner behind.
  EXPECT_EQ(pi->getPlanner(), nullptr);
  EXPECT_THROW(pi->planMultiAgent({}, {}), std::runtime_error);
}

TEST(PlannerInterfaceMakePlannerTest, ResolvesTheBackendIntoTheCachedContext) {
  auto pi = makeArmInterface();
  PlannerContext context = armContext("wAstar");
  Strings names{"arm"};
  makeQuietly(*pi, names, context);
  ASSERT_NE(pi->getPlanner(), nullptr);
  // The "?" is returned when the key is absent, so a missing entry cannot be mistaken for a
  // backend name.
  EXPECT_EQ(qel::stringSettingOr(pi->getSingleAgentCache()->context, "validity_backend", "?"),
            "coal");
  EXPECT_EQ(pi->getActiveValidityBackend(), "coal");
  EXPECT_TRUE(pi->getPlanningWorld()->isArticulationPlanned("arm"));

  context["validity_backend"] = "auto";
  testing::internal::CaptureStdout();
  pi->makePlanner(names, context);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Validity backend 'auto' resolved to 'coal' for [arm].\n"), std::string::npos)
      << out;
  // makePlanner writes its choice into the caller's context: "auto" went in and "coal" comes out.
  // A caller who wants "auto" again has to set it anew.
  EXPECT_EQ(qel::stringSettingOr(context, "validity_backend", "?"), "coal");

  // An explicit "vamp" on a robot VAMP cannot take raises the reason, and the
  // factory's planner stays the current one.
  context["validity_backend"] = "vamp";
  testing::internal::CaptureStdout();
  EXPECT_THROW(pi->makePlanner(names, context), std::runtime_error);
  testing::internal::GetCapturedStdout();
  // The failed request must not disturb the earlier success: planner and active backend stay as
  // they were.
  EXPECT_NE(pi->getPlanner(), nullptr);
  EXPECT_EQ(pi->getActiveValidityBackend(), "coal");
}

TEST(PlannerInterfaceMakePlannerTest, CoalBackendEmptiesTheValidityCacheAndPoseFunctions) {
  auto pi = makeArmInterface();
  makeQuietly(*pi, {"arm"}, armContext("Astar"));
  auto cache = pi->getSingleAgentCache();
  auto space = std::dynamic_pointer_cast<qel::ManipulationActionSpace>(cache->action_space);
  ASSERT_NE(space, nullptr);
  // Switches the cache on and checks one state to fill it. Without the assertion that it is not
  // empty, the later check for an empty cache would prove nothing.
  space->arm().settings().use_validity_cache = true;
  space->isStateValid(std::vector<double>{0.0, 0.0, 0.0});
  ASSERT_FALSE(space->validity().validityCache().empty());
  // A stand-alone pose function that the next makePlanner must remove. The eval() makes the lambda
  // return a real matrix instead of an Eigen expression.
  cache->bfs_heuristic->setEEPoseFunction(
      [](const std::vector<double>&) { return Eigen::Matrix4d::Identity().eval(); });
  makeQuietly(*pi, {"arm"}, armContext("Astar"));  // reuses the cached planner
  // The pointer was taken before the second call. Because the planner is reused, it still refers
  // to the action space in use, so this looks at the cache that had been filled.
  EXPECT_TRUE(space->validity().validityCache().empty());
  EXPECT_FALSE(static_cast<bool>(pi->getSingleAgentCache()->bfs_heuristic->ee_pose_function_));
}

}  // namespace
}  // namespace qel_pi_test
