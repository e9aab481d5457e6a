/*
 * Exercises the manipulation action space on a small arm with two angular joints and one prismatic
 * joint. Except for the first test, which assembles its world by hand, each test builds its own
 * ArmScene, so state ids and constraints do not carry over from one test to the next. Joint values
 * are followed through wrapping, rounding to the state lattice and the limit test. States are then
 * registered under integer ids, and the later tests use those ids for lookups, safe intervals and
 * successor calls, including the calls that only raise an error.
 */
#include "action_space/manipulation_action_space.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aspace_fixtures.h"
#include "search/constraints/vertex_constraint.h"

namespace qel_aspace_test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ManipulationActionSpaceConstruction, TakesLimitsMaskAndVelocitiesOfItsOwnArticulation) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(makeArm("other"), true);
  world->addArticulation(makeArm("arm"), false);
  ManipulationType type(dataPath("aspace_arm_mprim.yaml"));
  // Two values for a three-joint arm, and both unlike the arm's own limits: if the space took its
  // velocities from the caller's type, the check for {1, 2, 0.5} below would fail.
  type.setJointVelocityLimits({9, 9});
  // The capture spans both setArticulationPlanned and the constructor, so the test requires the
  // warning without fixing which of the two prints it.
  testing::internal::CaptureStdout();
  world->setArticulationPlanned("arm", true);
  ManipulationActionSpace space(world, "arm", type, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: More than one articulation found. Setting arm as the default "
                     "articulation."),
            std::string::npos);
  EXPECT_TRUE(world->isArticulationPlanned("arm"));
  EXPECT_EQ(space.arm().moveGroupDof(), 3);
  ASSERT_EQ(space.arm().jointLimits().size(), 3u);
  EXPECT_DOUBLE_EQ(space.arm().jointLimits()[0].second, kPi);
  EXPECT_DOUBLE_EQ(space.arm().jointLimits()[1].first, -1.0);
  EXPECT_DOUBLE_EQ(space.arm().jointLimits()[2].second, 0.1);
  EXPECT_EQ(space.arm().angleMask(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(space.arm().manipulationType()->joint_velocity_limits_,
            (std::vector<double>{1, 2, 0.5}));
  EXPECT_EQ(space.arm().manipulationType()->joint_names_,
            (std::vector<std::string>{"shoulder", "elbow", "slide"}));
  // The caller's type is copied, not shared.
  EXPECT_EQ(type.joint_velocity_limits_, (std::vector<double>{9, 9}));
  EXPECT_EQ(space.arm().settings().snap_cached_goals, 3);
  EXPECT_EQ(space.arm().settings().ik_max_iter, 50);
  EXPECT_TRUE(space.arm().settings().vamp_packed_edges);
}

TEST(ManipulationActionSpaceConstruction, RefusesAnArticulationTheWorldDoesNotHold) {
  ArmScene scene;
  try {
    ManipulationActionSpace space(scene.world, "ghost", scene.type, nullptr);
    // FAIL() returns from the test and does not throw, so the handler below sees only errors
    // raised by the constructor. An exception of another type leaves the try block and fails the
    // test as well.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'ghost'"), std::string::npos);
  }
}

// One input state with the expected shoulder and elbow. There is no expected slide, because a
// prismatic joint must come back exactly as it went in.
struct WrapCase {
  double shoulder;  // limits [-pi, pi]
  double elbow;     // limits [-1, 1]
  double slide;     // prismatic
  double want_shoulder;
  double want_elbow;
};

TEST(ManipulationActionSpaceWrap, WrapsAngularJointsByWholeTurns) {
  ArmScene scene;
  auto space = scene.space();
  // For the first row, 3.5 is above pi, and one turn down gives 3.5 - 6.283 = -2.783. The last two
  // rows sit exactly on a limit and must stay there: pi must not turn into -pi, nor -pi into pi,
  // although both are the same angle.
  const WrapCase cases[] = {
      {3.5, 0.0, 0.05, 3.5 - kTwoPi, 0.0},
      // One turn brings -7 to -0.717, already inside [-pi, pi].
      {-7.0, 0.0, 0.05, -7.0 + kTwoPi, 0.0},
      // The elbow's range is narrower than a turn: 1.5 cannot be wrapped in.
      {0.0, 1.5, 0.05, 0.0, 1.5},
      {kPi, -1.0, 0.05, kPi, -1.0},
      {-kPi, 1.0, 0.05, -kPi, 1.0},
  };
  for (const WrapCase& c : cases) {
    State s{c.shoulder, c.elbow, c.slide};
    space->wrapAnglesToLimits(s);
    EXPECT_NEAR(s[0], c.want_shoulder, 1e-12) << c.shoulder;
    EXPECT_NEAR(s[1], c.want_elbow, 1e-12) << c.elbow;
    EXPECT_EQ(s[2], c.slide);
  }
  // 3.5 is larger than pi, so this value would change if the slide were treated as an angle. It is
  // also far beyond the slide's limit of 0.1, which wrapping does not enforce.
  State prismatic{0.0, 0.0, 3.5};
  space->wrapAnglesToLimits(prismatic);
  EXPECT_EQ(prismatic[2], 3.5);
}

TEST(ManipulationActionSpaceWrap, HugeValuesWrapAtOnceAndNonFiniteValuesAreRefused) {
  ArmScene scene;
  auto space = scene.space();
  // Taking off one turn at a time would need about 1.6e11 steps for 1e12. It would never end for
  // 1e300, where neighbouring doubles lie much further apart than 2 pi and the subtraction changes
  // nothing. At such sizes the remainder carries little meaning, so only the range is checked.
  for (double v : {1e12, -1e12, 1e300, -1e300, 123456.789}) {
    State s{v, 0.0, 0.0};
    space->wrapAnglesToLimits(s);
    EXPECT_LE(s[0], kPi) << v;
    EXPECT_GE(s[0], -kPi) << v;
  }
  // 40 / 6.283 is about 6.37, so six turns come off and 2.301 remains, which is inside [-pi, pi].
  State moderate{40.0, 0.0, 0.0};
  space->wrapAnglesToLimits(moderate);
  EXPECT_NEAR(moderate[0], 40.0 - 6 * kTwoPi, 1e-9);

  for (double bad : {kInf, -kInf, kNaN}) {
    State s{0.5, bad, 0.0};
    EXPECT_THROW(space->wrapAnglesToLimits(s), std::invalid_argument);
    EXPECT_EQ(s[0], 0.5) << "the state is left unchanged";
  }
  // A non-finite prismatic value is not wrapped and not refused here; the
  // limit test rejects it.
  State slide_nan{0.0, 0.0, kNaN};
  EXPECT_NO_THROW(space->wrapAnglesToLimits(slide_nan));
  // A NaN compares false with both bounds, so the limit test has to count a failed comparison as
  // outside for this to hold.
  EXPECT_FALSE(space->arm().isWithinLimits(slide_nan));
}

TEST(ManipulationActionSpaceNormalise, WrapsThenRoundsHalvesAwayFromZero) {
  ArmScene scene;
  // The steps must be set before scene.space() is called, since the space keeps its own copy of
  // the type and would not see a later change.
  scene.type.setStateDiscretization({0.1, 0.5, 0.05});
  auto space = scene.space();
  // The elbow gives -0.25 / 0.5 = -0.5, a tie that goes to -1 and so to -0.5, not to 0. The slide
  // gives 0.07 / 0.05 = 1.4, which goes to 1 and so to 0.05.
  State s{3.1 + 0.2, -0.25, 0.07};
  space->normalizeState(s);
  EXPECT_NEAR(s[0], -3.0, 1e-12);  // 3.3 - 2 pi = -2.983 onto the lattice
  EXPECT_DOUBLE_EQ(s[1], -0.5);
  EXPECT_NEAR(s[2], 0.05, 1e-12);
}

// A value inside the limits whose nearest multiple lies outside takes the
// nearest multiple inside; a value already outside keeps its plain rounding
// so that the limit test still refuses a motion past the range.
TEST(ManipulationActionSpaceNormalise, RoundingStaysInsideTheLimits) {
  ArmScene scene;
  scene.type.setStateDiscretization({0.4, 0.6, 0.06});
  auto space = scene.space();
  struct Case {
    State in, out;
    // Whether the normalised state, not the input, passes the limit test.
    bool inside;
  };
  // In the first row 3.1 / 0.4 = 7.75 rounds to 8, and 8 * 0.4 = 3.2 exceeds pi, so 7 * 0.4 = 2.8
  // is taken. In the last row the elbow's 1.2 cannot be wrapped into [-1, 1] and is already 2 *
  // 0.6, so it stays where it is.
  const std::vector<Case> cases = {
      {{3.1, 0.95, 0.095}, {2.8, 0.6, 0.06}, true},   // each rounds past its upper limit
      {{-3.1, -0.95, 0.0}, {-2.8, -0.6, 0.0}, true},  // and past its lower one
      {{kPi, 1.0, 0.1}, {2.8, 0.6, 0.06}, true},      // exactly at the limits
      {{0.5, 0.2, 0.04}, {0.4, 0.0, 0.06}, true},     // plain rounding inside
      {{0.0, 1.2, 0.0}, {0.0, 1.2, 0.0}, false},      // outside stays outside
  };
  for (const Case& c : cases) {
    State s = c.in;
    space->normalizeState(s);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(s[k], c.out[k], 1e-12) << c.in[k];
    EXPECT_EQ(space->arm().isWithinLimits(s), c.inside) << c.in[0] << " " << c.in[1];
  }
}

TEST(ManipulationActionSpaceLimits, BoundsAreInclusiveAndOnlyTheMoveGroupIsTested) {
  ArmScene scene;
  auto space = scene.space();
  EXPECT_TRUE(space->arm().isWithinLimits({kPi, 1.0, 0.1}));
  EXPECT_TRUE(space->arm().isWithinLimits({-kPi, -1.0, 0.0}));
  // The test has no tolerance: an excess of 1e-12 is enough to be refused. Values that rounding
  // error may push past a limit must be corrected before they get here.
  EXPECT_FALSE(space->arm().isWithinLimits({0.0, 1.0 + 1e-12, 0.0}));
  EXPECT_FALSE(space->arm().isWithinLimits({0.0, 0.0, 0.1 + 1e-9}));
  // A trailing time value is not a joint.
  EXPECT_TRUE(space->arm().isWithinLimits({0.0, 0.0, 0.0, 99.0}));
  EXPECT_EQ(space->jointPart({1, 2, 3, 4}), (State{1, 2, 3}));
  // A state shorter than the move group comes back whole, without padding or an error.
  EXPECT_EQ(space->jointPart({1, 2}), (State{1, 2}));
}

TEST(ManipulationActionSpaceRegistry, KeysByValueAndCollapsesOnlyLateTimedStates) {
  ArmScene scene;
  auto space = scene.space();
  EXPECT_EQ(space->getOrCreateRobotState({0.0, 0.5}), 0);
  // -0.0 and 0.0 differ in their bits but compare equal, so they must share one id. A key built
  // from raw bytes would split them.
  EXPECT_EQ(space->getOrCreateRobotState({-0.0, 0.5}), 0);
  EXPECT_EQ(space->getOrCreateRobotState({}), 1);
  // NaN is not equal to itself, so a lookup never finds the earlier entry and each call registers
  // a new state.
  const int nan1 = space->getOrCreateRobotState({kNaN});
  const int nan2 = space->getOrCreateRobotState({kNaN});
  EXPECT_NE(nan1, nan2);
  EXPECT_EQ(space->getRobotState(-1), nullptr);
  // Ids run from 0 to numStates() - 1, so this is the first one past the end.
  EXPECT_EQ(space->getRobotState(static_cast<int>(space->numStates())), nullptr);

  // Timed states against a last constraint time of 5.
  auto constraint = std::make_shared<qel::VertexConstraint>(State{9, 9, 9, 5});
  space->constraints_collective_->addConstraint(constraint);
  ASSERT_EQ(space->constraints_collective_->getLastConstraintTime(), 5);
  const int own_late = space->getOrCreateRobotState({0.1, 0.2, 0.0, 7.0});  // no twin yet
  EXPECT_EQ(space->getRobotState(static_cast<size_t>(own_late))->state.back(), 7.0);
  // The twin has the same joints with time -1. Once it exists, times of 5 and later resolve to it,
  // even 7.0, which already has the entry own_late, so the twin takes precedence over an exact
  // match. The bound includes the last constraint time itself, while 4.9 still gets its own id.
  const int twin = space->getOrCreateRobotState({0.1, 0.2, 0.0, -1.0});
  EXPECT_EQ(space->getOrCreateRobotState({0.1, 0.2, 0.0, 6.0}), twin);
  EXPECT_EQ(space->getOrCreateRobotState({0.1, 0.2, 0.0, 5.0}), twin);
  EXPECT_EQ(space->getOrCreateRobotState({0.1, 0.2, 0.0, 7.0}), twin);
  const int early = space->getOrCreateRobotState({0.1, 0.2, 0.0, 4.9});
  EXPECT_NE(early, twin);
  EXPECT_EQ(space->getOrCreateRobotState({0.1, 0.2, 0.0, 3.0}) == twin, false);

  space->resetPlanningData();
  // Ids start again from 0, so ids obtained before a reset must not be used after it.
  EXPECT_EQ(space->getOrCreateRobotState({1.0}), 0);
}

TEST(ManipulationActionSpaceLayer, TheFlatFormsOfTheExperienceSpace) {
  ArmScene scene;
  auto space = scene.space();
  const int id = space->getOrCreateRobotState({0, 0, 0});
  std::vector<int> succ;
  std::vector<double> costs, subcosts;
  try {
    space->getSuccessors(id, succ, costs);
    FAIL() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Not implemented yet.");
  }
  std::vector<std::vector<int>> subpaths;
  std::vector<std::vector<double>> subpath_costs;
  EXPECT_THROW(space->getValidExperienceSubpathsFromState(id, subpaths, subpath_costs),
               std::runtime_error);
  // Subcosts need timed states.
  testing::internal::CaptureStdout();
  // The state was registered with three joint values and no time, which is what this overload
  // refuses.
  try {
    space->getSuccessors(id, succ, costs, subcosts);
    FAIL() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Subcosts are only computed for timed states.");
  }
  testing::internal::GetCapturedStdout();
}

// A registered timed state's safe intervals under the agent's constraints,
// the experience store's context, and the workspace experience entry.
TEST(ManipulationActionSpaceLayer, SafeIntervalsExperienceContextAndWorkspaceEntry) {
  ArmScene scene;
  auto space = scene.space();
  const int id = space->getOrCreateRobotState({0.1, 0.2, 0.0, 0.0});
  std::vector<std::pair<int, int>> intervals;
  space->getSafeIntervals(id, intervals);
  EXPECT_EQ(intervals, (std::vector<std::pair<int, int>>{{0, INT_MAX}}));

  // Vertex constraints on these joints at times 3 and 4 and on others at 6.
  for (const std::vector<double>& at : std::vector<std::vector<double>>{
           {0.1, 0.2, 0.0, 3.0}, {0.1, 0.2, 0.0, 4.0}, {0.1, 0.3, 0.0, 6.0}}) {
    space->constraints_collective_->addConstraint(std::make_shared<qel::VertexConstraint>(at));
  }
  // Intervals include both ends, so blocking 3 and 4 leaves 0 to 2 and 5 onwards. The constraint
  // at 6 has elbow 0.3 instead of 0.2 and cuts nothing out. The vector still holds the earlier
  // answer, so the comparison also shows that it is replaced and not extended.
  space->getSafeIntervals(id, intervals);
  EXPECT_EQ(intervals, (std::vector<std::pair<int, int>>{{0, 2}, {5, INT_MAX}}));
  try {
    space->getSafeIntervals(id + 7, intervals);
    FAIL() << "no error";
  } catch (const std::out_of_range& err) {
    EXPECT_EQ(std::string(err.what()),
              "getSafeIntervals: state id " + std::to_string(id + 7) + " is not registered");
  }

  const auto context = space->experiences_collective_->getExperiencesContext();
  ASSERT_NE(context, nullptr);
  // A second space from the same scene has a different context, so experiences are kept per space
  // and not per world.
  EXPECT_NE(scene.space()->experiences_collective_->getExperiencesContext(), context);

  std::vector<std::vector<int>> ids;
  std::vector<std::vector<double>> costs;
  try {
    space->getSuccessorsWsExperienceAccelerated(id, ids, costs, true);
    FAIL() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Not implemented yet.");
  }
  EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace qel_aspace_test
