/*
 * Checks the steps that turn a planner context of text settings into the parts of a planner: base
 * detection, primitive path, joint steps, main BFS heuristic, action space settings and low-level
 * heuristics. Except for the path test, each test builds a fresh Scene, whose world holds the
 * planned two-joint "arm", and adds other robots where the case needs them. Steps that assume a
 * default may write it back into the context, so the tests read the context afterwards as well as
 * the returned object. makeMainBFSHeuristic also changes the ManipulationType passed to it, and
 * later steps rely on what it filled in.
 */
#include "planners/planner_factory_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/joint_steps_heuristic.h"
#include "heuristics/joint_time_heuristic.h"
#include "heuristics/mobile_base_bfs_heuristic.h"
#include "heuristics/mobile_base_root_heuristic.h"
#include "planner_fixtures.h"

namespace {

using namespace qel_planners_test;
using qel::PlannerContext;
using Strings = std::vector<std::string>;

TEST(FactoryStepsTest, MobileBaseNeedsTwoLeadingPrismaticJointsAndMore) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_slider", "slider"), false);
  scene.world->addArticulation(makeRobot("plan_mobile3", "mobile3"), false);
  scene.world->addArticulation(makeRobot("plan_mobile9", "mobile9"), false);
  // The arm has no prismatic joint and the slider has one followed by a revolute joint, so neither
  // counts as having a base. The robots added above are not marked as planned, which shows that
  // the answer comes from the joints and not from that flag.
  EXPECT_FALSE(qel::hasMobileBase(scene.world, "arm"));
  EXPECT_FALSE(qel::hasMobileBase(scene.world, "slider"));
  EXPECT_TRUE(qel::hasMobileBase(scene.world, "mobile3"));
  EXPECT_TRUE(qel::hasMobileBase(scene.world, "mobile9"));
  // An unknown name throws instead of answering false, so a misspelt name cannot pass for a fixed
  // arm.
  EXPECT_THROW(qel::hasMobileBase(scene.world, "ghost"), std::runtime_error);
}

TEST(FactoryStepsTest, DefaultPrimitivePathSitsBesideTheBinary) {
  // In this program the binary holding the code is the test executable.
  const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  // An untimed mobile robot is named by its joints without the 3 of the base: 9 gives 6dof and 4
  // gives 1dof. With 3 joints nothing would remain, so the "manip" name with the full count is
  // used. A timed request keeps the full count even for a mobile robot, hence 9 gives
  // manip_9dof_timed.
  const struct {
    int dof;
    bool timed;
    bool mobile;
    const char* file;
  } cases[] = {
      {9, false, true, "mobile_6dof_mprim.yaml"}, {9, true, true, "manip_9dof_timed_mprim.yaml"},
      {4, false, true, "mobile_1dof_mprim.yaml"}, {3, false, true, "manip_3dof_mprim.yaml"},
      {7, false, false, "manip_7dof_mprim.yaml"}, {2, true, false, "manip_2dof_timed_mprim.yaml"},
  };
  for (const auto& c : cases) {
    const std::string path = qel::defaultMprimPath(c.dof, c.timed, c.mobile);
    const std::string tail = std::string("/../kova/config/") + c.file;
    // Stops the test before the substr calls below. With a path shorter than the tail the unsigned
    // subtraction would wrap round and substr would throw out_of_range.
    ASSERT_GT(path.size(), tail.size()) << path;
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // The folder may be spelled as the loader saw it (relative to the start-up directory).
    EXPECT_TRUE(std::filesystem::equivalent(path.substr(0, path.size() - tail.size()), folder))
        << path;
  }
}

TEST(FactoryStepsTest, DiscretizationPerJointType) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_slider", "slider"), false);

  // The value is a list where a single text is expected, so its 0.2 is not used and the default
  // 0.05 applies.
  PlannerContext context{{"resolution_prismatic", Strings{"0.2"}}};
  auto steps = qel::makeStateDiscretization(scene.world, "slider", context, 2.0);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], 0.05);
  // Revolute joints ignore the prismatic setting and take the last argument, converted from
  // degrees: 2.0 * pi / 180 is about 0.0349.
  EXPECT_DOUBLE_EQ(steps[1], 2.0 * kDegree);
  EXPECT_EQ(textAt(context, "resolution_prismatic"), "0.05");  // the list was replaced

  context["resolution_prismatic"] = std::string("0.1m");  // longest numeric prefix
  EXPECT_EQ(qel::makeStateDiscretization(scene.world, "slider", context, 1.0)[0], 0.1);

  // A text without a number fails also where no prismatic joint reads it:
  // it is never taken silently.
  context["resolution_prismatic"] = std::string("fine");
  EXPECT_THROW(qel::makeStateDiscretization(scene.world, "arm", context, 1.0),
               std::invalid_argument);
  EXPECT_THROW(qel::makeStateDiscretization(scene.world, "slider", context, 1.0),
               std::invalid_argument);
}

TEST(FactoryStepsTest, ResolutionMustBePositiveAndFinite) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_slider", "slider"), false);
  // "nan" compares false with any number, so a check for "zero or less" alone would let it
  // through. "inf" is above zero but not finite, and "-0.0" equals zero.
  for (const char* text : {"0", "-1", "nan", "inf", "-0.0"}) {
    try {
      qel::parseResolution("resolution", text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Planner context: 'resolution' must be a positive finite number, "
                            "got '") +
                    text + "'.");
    }
    // The same texts now arrive through the context, and the message has to name the key that
    // holds the bad value.
    PlannerContext context{{"resolution_prismatic", std::string(text)}};
    try {
      qel::makeStateDiscretization(scene.world, "slider", context, 1.0);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'resolution_prismatic'"), std::string::npos);
    }
  }
  PlannerContext context;
  // The step for revolute joints comes in as a number and not as text, and it is checked as well.
  // The context is empty, so only this argument can cause the throw.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(qel::makeStateDiscretization(scene.world, "arm", context, bad),
                 std::invalid_argument);
  }
  EXPECT_EQ(qel::parseResolution("resolution", "2deg"), 2.0);
  EXPECT_THROW(qel::parseResolution("resolution", "deg"), std::invalid_argument);
}

TEST(FactoryStepsTest, MainBFSHeuristicForAFixedArm) {
  Scene scene;
  PlannerContext context{{"ee_speed", std::string("2")}};
  qel::ManipulationType type(dataPath("plan_2dof_mprim.yaml"));
  auto bfs = qel::makeMainBFSHeuristic(scene.grid, scene.world, "arm", context, type);
  ASSERT_NE(bfs, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<qel::MobileBaseBFSHeuristic>(bfs), nullptr);
  // Building the heuristic fills the type with the robot's velocity limits and joint names, in
  // joint order. The joint-time heuristics read the limits from there.
  EXPECT_EQ(type.joint_velocity_limits_, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(type.joint_names_, (Strings{"shoulder", "elbow"}));
  EXPECT_FALSE(type.long_sequences_.empty());  // read now, so the cost model is known
  // File costs: "ee_speed" is not looked at and nothing is written back.
  EXPECT_EQ(bfs->cost_per_cell_, 100.0);
  EXPECT_EQ(context.size(), 1u);

  qel::ManipulationType timed(dataPath("plan_2dof_time_mprim.yaml"));
  auto timed_bfs = qel::makeMainBFSHeuristic(scene.grid, scene.world, "arm", context, timed);
  // With time costs a cell costs the time needed to cross it: 0.05 at an "ee_speed" of 2 gives
  // 0.025.
  EXPECT_DOUBLE_EQ(timed_bfs->cost_per_cell_, 0.05 / 2.0);
  PlannerContext empty;
  qel::ManipulationType timed2(dataPath("plan_2dof_time_mprim.yaml"));
  auto default_speed = qel::makeMainBFSHeuristic(scene.grid, scene.world, "arm", empty, timed2);
  // Without a setting the speed is 1.0, so the cost equals the cell size. The assumed speed is
  // then written back as text.
  EXPECT_DOUBLE_EQ(default_speed->cost_per_cell_, 0.05);
  EXPECT_EQ(textAt(empty, "ee_speed"), "1.0");
  EXPECT_EQ(textAt(empty, "anchor_joint_term"), "<absent>");  // base settings only
}

TEST(FactoryStepsTest, MainBFSHeuristicForAMobileBase) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_mobile3", "rover"), true);
  // The rover's velocity limits in joint order: the first two belong to the base, the third to the
  // arm joint.
  const std::vector<double> limits{0.5, 0.4, 1.0};

  // "1" is deliberate: for this key it does not count as true, as the empty joint_limits_ below
  // shows.
  PlannerContext context{{"base_footprint_radius", std::string("0.3")},
                         {"anchor_joint_term", std::string("1")}};
  qel::ManipulationType type(dataPath("plan_3dof_time_mprim.yaml"));
  auto bfs = qel::makeMainBFSHeuristic(scene.grid, scene.world, "rover", context, type);
  auto base = std::dynamic_pointer_cast<qel::MobileBaseBFSHeuristic>(bfs);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->base_footprint_radius_, 0.3);
  EXPECT_EQ(base->base_height_, 0.5);  // absent keys keep the heuristic's defaults
  EXPECT_TRUE(base->rebuild_base_walls_);
  // The limits 0.5 and 0.4 give 0.05 / 0.4 = 0.125 per cell. The faster joint would give 0.1,
  // which the slower one could not keep up with.
  EXPECT_DOUBLE_EQ(base->base_cost_per_cell_, 0.05 / 0.4);  // slower of the two base joints
  EXPECT_TRUE(base->joint_limits_.empty());  // only "true" switches the joint term on
  EXPECT_EQ(textAt(context, "ee_speed"), "1.0");

  PlannerContext on{{"anchor_joint_term", std::string("true")}, {"base_speed", std::string("0")}};
  qel::ManipulationType type2(dataPath("plan_3dof_time_mprim.yaml"));
  auto base2 = std::dynamic_pointer_cast<qel::MobileBaseBFSHeuristic>(
      qel::makeMainBFSHeuristic(scene.grid, scene.world, "rover", on, type2));
  ASSERT_NE(base2, nullptr);
  EXPECT_EQ(base2->joint_limits_, limits);
  EXPECT_EQ(base2->base_cost_per_cell_, -1.0);  // a zero speed keeps the default

  PlannerContext defaults;
  qel::ManipulationType type3(dataPath("plan_3dof_time_mprim.yaml"));
  qel::makeMainBFSHeuristic(scene.grid, scene.world, "rover", defaults, type3);
  // The joint term's default is written back, but "base_speed" stays absent: its fallback comes
  // from the joint limits and not from a fixed text.
  EXPECT_EQ(textAt(defaults, "anchor_joint_term"), "false");
  EXPECT_EQ(textAt(defaults, "base_speed"), "<absent>");
}

TEST(FactoryStepsTest, OtherPlannedArticulationsInNameOrder) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_arm", "zed"), true);
  scene.world->addArticulation(makeRobot("plan_arm", "beta"), true);
  scene.world->addArticulation(makeRobot("plan_arm", "idle"), false);
  // "zed" was added before "beta", so the order comes from the names and not from insertion.
  // "idle" is left out because it is not planned, and the names passed in are left out as well.
  EXPECT_EQ(qel::otherPlannedArticulations(scene.world, {"arm"}), (Strings{"beta", "zed"}));
  EXPECT_EQ(qel::otherPlannedArticulations(scene.world, {"zed", "arm"}), Strings{"beta"});
}

TEST(FactoryStepsTest, ActionSpaceSettings) {
  Scene scene;
  qel::ManipulationType type(dataPath("plan_2dof_mprim.yaml"));
  // Keeps anything the constructor prints out of the test log.
  testing::internal::CaptureStdout();
  qel::ManipulationActionSpace space(scene.world, "arm", type, nullptr);
  testing::internal::GetCapturedStdout();

  // A bad IK value stores none of the three.
  EXPECT_THROW(
      qel::applyActionSpaceSettings(
          {{"ik_max_iter", std::string("7")}, {"ik_dt", std::string("fast")}}, space.arm()),
      std::invalid_argument);
  // 50 is the value the space had before. "ik_max_iter" was readable, but it may only be stored
  // once the other settings have been read too.
  EXPECT_EQ(space.arm().settings().ik_max_iter, 50);
  // Nor does a bad later key let the earlier ones through.
  EXPECT_THROW(
      qel::applyActionSpaceSettings({{"ik_max_iter", std::string("7")},
                                     {"snap_cached_goals", std::string("many")}},
                                    space.arm()),
      std::invalid_argument);
  EXPECT_EQ(space.arm().settings().ik_max_iter, 50);

  // Plants an entry so that the clearing checked below can be seen. Entries cached under the old
  // "short_prims_near_start" setting must not outlive a change of it.
  space.arm().manipulationType()->adaptive_cache_[1] = {};
  const PlannerContext context{{"ik_max_iter", std::string("7")},
                               {"ik_eps", std::string("1e-3")},
                               {"ik_dt", std::string("0.5")},
                               {"snap_ik_backoff", std::string("4")},
                               {"snap_cached_goals", std::string("-3")},
                               {"short_prims_near_start", std::string("true")},
                               {"vamp_packed_edges", std::string("0")}};
  qel::applyActionSpaceSettings(context, space.arm());
  EXPECT_EQ(space.arm().settings().ik_max_iter, 7);
  EXPECT_EQ(space.arm().settings().ik_eps, 1e-3);
  EXPECT_EQ(space.arm().settings().ik_dt, 0.5);
  EXPECT_EQ(space.arm().settings().snap_ik_backoff, 4);
  // A negative count is raised to 0 instead of being rejected: -3 becomes 0.
  EXPECT_EQ(space.arm().settings().snap_cached_goals, 0);
  EXPECT_TRUE(space.arm().manipulationType()->short_prims_near_start_);
  EXPECT_TRUE(space.arm().manipulationType()->adaptive_cache_.empty());
  EXPECT_FALSE(space.arm().settings().vamp_packed_edges);

  // Absent keys keep what the space has.
  qel::applyActionSpaceSettings({}, space.arm());
  EXPECT_EQ(space.arm().settings().ik_max_iter, 7);
  EXPECT_EQ(space.arm().settings().snap_ik_backoff, 4);
}

TEST(FactoryStepsTest, LowLevelHeuristicsByName) {
  Scene scene;
  scene.world->addArticulation(makeRobot("plan_mobile3", "rover"), true);
  PlannerContext context;
  qel::ManipulationType file_type(dataPath("plan_2dof_mprim.yaml"));
  auto bfs = qel::makeMainBFSHeuristic(scene.grid, scene.world, "arm", context, file_type);
  const std::vector<double> steps{kDegree, kDegree};

  // "bfs" makes nothing new: the very heuristic passed in comes back, so the search and the action
  // space can share one object.
  EXPECT_EQ(qel::makeLowLevelHeuristic("bfs", bfs, file_type, scene.world, "arm", steps), bfs);
  auto time = qel::makeLowLevelHeuristic("joint_time", bfs, file_type, scene.world, "arm", steps);
  ASSERT_NE(std::dynamic_pointer_cast<qel::JointTimeHeuristic>(time), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<qel::JointTimeHeuristic>(time)->getVelocityLimits(),
            (std::vector<double>{1.0, 2.0}));
  auto file_steps =
      qel::makeLowLevelHeuristic("joint_steps", bfs, file_type, scene.world, "arm", steps);
  ASSERT_NE(std::dynamic_pointer_cast<qel::JointStepsHeuristic>(file_steps), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<qel::JointStepsHeuristic>(file_steps)->getDiscretization(),
            steps);
  // A name this step does not build gives nullptr and not an exception. "joint_euclidean" is made
  // by the heuristic factory registry, so the caller has to look there.
  EXPECT_EQ(
      qel::makeLowLevelHeuristic("joint_euclidean", bfs, file_type, scene.world, "arm", steps),
      nullptr);
  // The number of steps along a joint is undefined for a step of zero, so a single zero among the
  // joints is enough to throw.
  EXPECT_THROW(
      qel::makeLowLevelHeuristic("joint_steps", bfs, file_type, scene.world, "arm", {kDegree, 0.0}),
      std::runtime_error);

  // The time cost model makes "joint_steps" a joint-time heuristic; the file
  // is read first when the type has no primitives yet.
  qel::ManipulationType time_type(dataPath("plan_2dof_time_mprim.yaml"));
  // This type has not been through makeMainBFSHeuristic, which would have filled in the limits, so
  // they are set by hand.
  time_type.setJointVelocityLimits({1.0, 2.0});
  auto timed_steps =
      qel::makeLowLevelHeuristic("joint_steps", bfs, time_type, scene.world, "arm", steps);
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointTimeHeuristic>(timed_steps), nullptr);
  // The model is only known from the primitive file, so this also shows that the call above has
  // read it.
  EXPECT_EQ(time_type.cost_model_, qel::ManipulationType::Time);

  // A fixed arm has no base whose travel could be estimated, so "joint_time_floor" falls back to
  // the plain joint-time heuristic.
  auto plain_floor =
      qel::makeLowLevelHeuristic("joint_time_floor", bfs, file_type, scene.world, "arm", steps);
  EXPECT_EQ(std::dynamic_pointer_cast<qel::MobileBaseRootHeuristic>(plain_floor), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointTimeHeuristic>(plain_floor), nullptr);

  qel::ManipulationType rover_type(dataPath("plan_3dof_time_mprim.yaml"));
  auto rover_bfs = qel::makeMainBFSHeuristic(scene.grid, scene.world, "rover", context, rover_type);
  auto floor = qel::makeLowLevelHeuristic("joint_time_floor", rover_bfs, rover_type, scene.world,
                                          "rover", {0.05, 0.05, kDegree});
  auto root = std::dynamic_pointer_cast<qel::MobileBaseRootHeuristic>(floor);
  ASSERT_NE(root, nullptr);
  // The root heuristic keeps the same BFS object and not a copy, so a goal set on rover_bfs
  // reaches it too.
  EXPECT_EQ(root->base_heuristic_, rover_bfs);
}

}  // namespace
