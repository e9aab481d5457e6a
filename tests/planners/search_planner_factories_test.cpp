/*
 * Runs the A*, wA*, ARA* and MHA* factories from the registry and checks the planner, the printed
 * notices and the cache record they leave behind. make() runs a factory on a Scene while capturing
 * stdout. The factory then either reuses the record in scene.cache or replaces it with a new one,
 * and a failure must leave the old record in place. spaceOf() and planToGoal() read that record,
 * so they need a successful make() on the same Scene first. Tests that compare planners across
 * calls therefore share one Scene, and tests that need a first build use a new one.
 */
#include "planners/search_planner_factories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_space/manipulation_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/joint_angles_heuristic.h"
#include "heuristics/joint_time_heuristic.h"
#include "planner_fixtures.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "search/planners/arastar.h"
#include "search/planners/astar.h"
#include "search/planners/mhastar.h"
#include "search/planners/wastar.h"

namespace {

using namespace qel_planners_test;
using qel::PlannerContext;
using Strings = std::vector<std::string>;
using State = std::vector<double>;

// Wraps the text in the terminal codes for yellow and reset; "\33" is the escape character in
// octal. The newline follows the reset, so whole outputs can be compared by joining such lines.
std::string yellow(const std::string& text) { return "\33[33m" + text + "\33[0m\n"; }

// The result of one factory call. An empty out means that the call printed nothing to stdout.
struct Made {
  std::shared_ptr<qel::Planner> planner;
  std::string out;
};

// Runs the registry's factory for `id` and returns the planner and what it printed.
Made make(const std::string& id, PlannerContext& context, Scene& scene) {
  const qel::SingleAgentPlannerFactory factory = qel::findPlanner(id)->make_single;
  testing::internal::CaptureStdout();
  Made made;
  try {
    made.planner = factory(scene.name, context, scene.world, scene.grid, scene.cache);
  } catch (...) {
    // Ends the capture before rethrowing, so that a test which expects the failure can capture
    // again. The text is lost, so a test that needs the output of a failing call has to capture it
    // itself.
    testing::internal::GetCapturedStdout();
    throw;
  }
  made.out = testing::internal::GetCapturedStdout();
  return made;
}

// Lets a test pass a temporary context. Inside, the named parameter is an lvalue, so the call goes
// to the overload above and does not recurse. Defaults written back vanish with the temporary;
// read them from scene.cache->context instead.
Made make(const std::string& id, PlannerContext&& context, Scene& scene) {
  return make(id, context, scene);
}

// Needs a filled cache whose space is a ManipulationActionSpace, as the result of the cast is
// dereferenced unchecked. The reference is tied to the current record: after a rebuild, call this
// again.
qel::ManipulationActionSpace& spaceOf(const Scene& scene) {
  return *std::dynamic_pointer_cast<qel::ManipulationActionSpace>(scene.cache->action_space);
}

// Plans from the origin to a joint goal on the 1-degree lattice, setting the
// action space's BFS goal as the planner interface does.
std::vector<State> planToGoal(const Scene& scene, qel::Planner& planner, const State& goal) {
  scene.cache->bfs_heuristic->setGoalStateValue(goal);
  planner.initializePlanner(scene.cache->action_space, State{0.0, 0.0}, goal);
  std::vector<State> path;
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
  // compile in a function that returns one. After a failure the test goes on, so callers check the
  // path themselves.
  EXPECT_TRUE(planner.plan(path));
  return path;
}

TEST(SearchPlannerFactoriesTest, EachPlannerPlansTheArmToAJointGoal) {
  // The stretched arm cannot swing from 0 to 40 degrees past the post at
  // 20 degrees: it has to fold its elbow on the way.
  const State goal{kDegree * 40.0, 0.0};
  // The bound each planner reports follows from the weights its record got.
  const struct {
    // A* keeps to 1 and wA* reports its default weight of 50. ARA* starts at 50 and may come down
    // to 1, depending on how far it gets in the time limit, so it has a range. MHA* reports w1 *
    // w2, which is 100 by default.
    const char* id;
    double low, high;
  } planners[] = {{"Astar", 1.0, 1.0},
                  {"wAstar", 50.0, 50.0},
                  {"ARAstar", 1.0, 50.0},
                  {"MHAstar", 100.0, 100.0}};
  for (const auto& [id, low, high] : planners) {
    SCOPED_TRACE(id);
    Scene scene;
    // The centre lies at a distance of sqrt(0.423² + 0.154²), about 0.45, and an angle of about 20
    // degrees, halfway along the swing. With a height of 0.6 centred at 0.3, the post stands from
    // z = 0 to 0.6.
    scene.world->addBox(
        "post", {0.04, 0.04, 0.6},
        qel::Pose<double>(Eigen::Vector3d(0.423, 0.154, 0.3), Eigen::Quaterniond::Identity()));
    PlannerContext context = armContext();
    const Made made = make(id, context, scene);
    ASSERT_NE(made.planner, nullptr);
    EXPECT_EQ(scene.cache->planner, made.planner);
    EXPECT_EQ(scene.cache->planner_name, id);
    const auto path = planToGoal(scene, *made.planner, goal);
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.front(), (State{0.0, 0.0}));
    ASSERT_EQ(path.back().size(), 2u);
    // The goal is compared with a tolerance, since lattice coordinates and 40 * kDegree may be
    // rounded differently.
    EXPECT_NEAR(path.back()[0], goal[0], 1e-9);
    EXPECT_NEAR(path.back()[1], goal[1], 1e-9);
    double most_folded = 0.0;
    for (size_t i = 0; i < path.size(); ++i) {
      EXPECT_TRUE(spaceOf(scene).isStateValid(path[i]));
      if (i > 0) {
        // Two valid states can still have the post between them, so each motion is checked as well
        // as its end points.
        EXPECT_TRUE(spaceOf(scene).isStateToStateValid(path[i - 1], path[i]));
      }
      most_folded = std::max(most_folded, std::abs(path[i][1]));
    }
    // The elbow is at 0 at both the start and the goal, so a path straight through would leave
    // most_folded at 0. More than 30 degrees can only come from going round.
    EXPECT_GT(most_folded, kDegree * 30.0);  // the detour around the post
    const double bound = made.planner->getStats().suboptimality;
    EXPECT_GE(bound, low);
    EXPECT_LE(bound, high);
  }
}

TEST(SearchPlannerFactoriesTest, AStarDefaultsAndRecord) {
  Scene scene;
  // A list under a scalar key counts as absent and is replaced by the default.
  PlannerContext context{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                         {"resolution", Strings{"3"}}};
  const Made made = make("Astar", context, scene);
  // Compares the whole output, so an extra notice or another order fails too.
  EXPECT_EQ(made.out, yellow("No resolution specified. Using default: 1 degree") +
                          yellow("No time limit specified for A*. Using default: 10.0s"));
  ASSERT_NE(std::dynamic_pointer_cast<qel::AStar>(made.planner), nullptr);
  const auto& cached = scene.cache->context;
  EXPECT_EQ(textAt(cached, "resolution"), "1");
  EXPECT_EQ(textAt(cached, "resolution_prismatic"), "0.05");
  EXPECT_EQ(cached.count("time_limit"), 0u);  // the time limit is never written back
  // The defaults went into the caller's map as well as into the record, so both hold the same keys
  // and values.
  EXPECT_EQ(context, cached);
  EXPECT_EQ(scene.cache->heuristic_names, Strings{"bfs"});
  ASSERT_EQ(scene.cache->heuristics.size(), 1u);
  // The search and the action space share one BFS object, so a single goal set on it serves both.
  EXPECT_EQ(scene.cache->heuristics[0], scene.cache->bfs_heuristic);
  EXPECT_EQ(scene.cache->mprim_path, dataPath("plan_2dof_mprim.yaml"));
  EXPECT_EQ(scene.cache->group_name, "arm");
  const auto& space = spaceOf(scene);
  EXPECT_EQ(space.arm().bfsHeuristic(), scene.cache->bfs_heuristic.get());
  EXPECT_EQ(space.arm().moveGroupDof(), 2);
  EXPECT_EQ(space.arm().manipulationType()->state_discretization_, (State{kDegree, kDegree}));
}

TEST(SearchPlannerFactoriesTest, WeightedDefaultsAndNotices) {
  Scene scene;
  Made made = make("wAstar", armContext(), scene);
  // armContext() brings a time limit, so only the resolution and the weight are reported as
  // assumed.
  EXPECT_EQ(made.out, yellow("No resolution specified. Using default: 1 degree") +
                          yellow("No weight specified. Using default: 50"));
  EXPECT_NE(std::dynamic_pointer_cast<qel::wAStar>(made.planner), nullptr);
  EXPECT_EQ(textAt(scene.cache->context, "weight"), "50");

  Scene ara;
  made = make("ARAstar",
              PlannerContext{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                             {"allowed_planning_time", "3"},
                             {"resolution", "2"}},
              ara);
  // "allowed_planning_time" stands in for the time limit and the resolution is given, which leaves
  // just the three weight settings to announce.
  EXPECT_EQ(made.out, yellow("No weight specified. Using default: 50") +
                          yellow("No weight delta specified. Using default: 10.0") +
                          yellow("No final weight specified. Using default: 1.0"));
  EXPECT_NE(std::dynamic_pointer_cast<qel::ARAStar>(made.planner), nullptr);
  EXPECT_EQ(textAt(ara.cache->context, "weight_delta"), "10.0");
  EXPECT_EQ(textAt(ara.cache->context, "final_weight"), "1.0");
  EXPECT_EQ(spaceOf(ara).arm().manipulationType()->state_discretization_,
            (State{2.0 * kDegree, 2.0 * kDegree}));

  // MHA*: silent w1 and w2, joint_euclidean anchor from the registry, then bfs.
  Scene mha;
  made = make("MHAstar", armContext(), mha);
  EXPECT_EQ(made.out, yellow("No resolution specified. Using default: 1 degree"));
  // The weights w1 and w2 are assumed without a notice and are not written back either, unlike the
  // weight of wA*.
  EXPECT_EQ(mha.cache->context.count("w1"), 0u);
  EXPECT_EQ(mha.cache->heuristic_names, (Strings{"joint_euclidean", "bfs"}));
  ASSERT_EQ(mha.cache->heuristics.size(), 2u);
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointAnglesHeuristic>(mha.cache->heuristics[0]),
            nullptr);
  EXPECT_EQ(mha.cache->heuristics[1], mha.cache->bfs_heuristic);
}

TEST(SearchPlannerFactoriesTest, NumbersUseTheLongestPrefix) {
  Scene scene;
  PlannerContext context = armContext();
  // The leading blank is skipped and the unit ignored, so this reads as 2.
  context["resolution"] = std::string(" 2deg");
  context["weight"] = std::string("7.5kg");
  context["time_limit"] = std::string("3s");
  const Made made = make("wAstar", context, scene);
  EXPECT_EQ(spaceOf(scene).arm().manipulationType()->state_discretization_,
            (State{2.0 * kDegree, 2.0 * kDegree}));
  // The record keeps the text as it was given and not the number read from it.
  EXPECT_EQ(textAt(scene.cache->context, "weight"), "7.5kg");
  EXPECT_FALSE(planToGoal(scene, *made.planner, {kDegree * 10.0, 0.0}).empty());
  // The reported bound equals the weight, which shows that 7.5 was read in full and not cut to 7.
  EXPECT_EQ(made.planner->getStats().suboptimality, 7.5);

  Scene mha;
  PlannerContext weights = armContext();
  weights["w1"] = std::string("4x");
  weights["w2"] = std::string("2");
  const Made mha_made = make("MHAstar", weights, mha);
  EXPECT_FALSE(planToGoal(mha, *mha_made.planner, {kDegree * 10.0, 0.0}).empty());
  // The bound is w1 * w2, so "4x" and "2" give 4 * 2 = 8.
  EXPECT_EQ(mha_made.planner->getStats().suboptimality, 8.0);

  Scene other;
  context["weight"] = std::string("heavy");
  EXPECT_THROW(make("wAstar", context, other), std::invalid_argument);
  // A failed first build leaves the cache empty, not half filled.
  EXPECT_EQ(other.cache, nullptr);
}

std::string cyan(const std::string& text) { return "\33[36m" + text + "\33[0m\n"; }

TEST(SearchPlannerFactoriesTest, CacheReuseAndInvalidation) {
  Scene scene;
  PlannerContext first = armContext();
  first["weight"] = std::string("5");
  const Made built = make("wAstar", first, scene);
  // Holding a copy of the pointer keeps the old record alive, so a new record cannot turn up at
  // the same address and pass for the old one.
  const auto record = scene.cache;

  // "weight" omitted: the cached 5 stays and the record is reused, silently.
  Made again = make("wAstar", armContext(), scene);
  EXPECT_EQ(again.planner, built.planner);
  EXPECT_EQ(scene.cache, record);
  // The resolution is absent from this request too, yet there is no notice: on a reuse the cached
  // values stand in for absent keys.
  EXPECT_EQ(again.out, "");

  // Another weight, then the written-back default again.
  PlannerContext heavier = armContext();
  heavier["weight"] = std::string("8");
  // A weight that is given and differs from the cached one, 8 against 5, forces a new planner and
  // a new record.
  again = make("wAstar", heavier, scene);
  EXPECT_NE(again.planner, built.planner);
  EXPECT_NE(scene.cache, record);
  Scene defaults;
  make("wAstar", armContext(), defaults);
  PlannerContext explicit_default = armContext();
  explicit_default["weight"] = std::string("50");
  EXPECT_EQ(make("wAstar", explicit_default, defaults).planner, defaults.cache->planner);
  // Another planner id cannot use the wA* record, so the defaults are announced afresh. The weight
  // is not among them because the context itself holds "50".
  EXPECT_EQ(make("ARAstar", explicit_default, defaults).out,
            yellow("No resolution specified. Using default: 1 degree") +
                yellow("No weight delta specified. Using default: 10.0") +
                yellow("No final weight specified. Using default: 1.0"));
}

TEST(SearchPlannerFactoriesTest, VerboseDiagnostics) {
  Scene scene;
  PlannerContext context{{"mprim_path", dataPath("plan_2dof_mprim.yaml")},
                         {"resolution", "1"},
                         {"time_limit", "5"},
                         {"verbose", "true"}};
  Made made = make("Astar", context, scene);
  // The messages follow the order of the work: first the cache check, then the heuristic.
  EXPECT_EQ(made.out, cyan("Checking cache validity...") +
                          cyan("No cache found. Creating new planner.") +
                          "\33[32mCreating heuristic: bfs\33[0m\n");

  made = make("Astar", context, scene);
  // The same request a second time goes through the check only; no heuristic is created.
  EXPECT_EQ(made.out, cyan("Checking cache validity...") + cyan("Cache is valid.") +
                          "\33[32mReusing cache for A* planner.\33[0m\n");

  // "True" is not a true text: no diagnostics, and the flag left set is cleared.
  context["verbose"] = std::string("True");
  made = make("Astar", context, scene);
  EXPECT_EQ(made.out, "");
  // The flag is a global and outlives a call, so each request has to set it anew or one verbose
  // call would make later ones talk.
  EXPECT_FALSE(g_planner_verbose);

  // The default primitive path is announced with verbose only (A* names it).
  Scene defaults;
  PlannerContext no_path{{"resolution", "1"}, {"time_limit", "5"}, {"verbose", "1"}};
  // Captures here instead of through make(), which would drop the text when the factory throws.
  testing::internal::CaptureStdout();
  bool threw = false;
  try {
    qel::astarPlanner().make_single(defaults.name, no_path, defaults.world, defaults.grid,
                                    defaults.cache);
  } catch (const std::runtime_error&) {
    threw = true;  // no primitive files beside the test program
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(threw);
  EXPECT_NE(out.find("\33[33mUsing default mprim path for 2dof manipulator: " +
                     qel::defaultMprimPath(2, false, false) + "\33[0m\n"),
            std::string::npos);
  EXPECT_EQ(defaults.cache, nullptr);
}

TEST(SearchPlannerFactoriesTest, FailedFactoriesKeepTheOldPlanner) {
  Scene scene;
  const Made built = make("wAstar", armContext(), scene);
  const auto record = scene.cache;

  // Each row lays its settings over a context that would otherwise succeed, so the named key alone
  // causes the failure. The rows cover numbers that cannot be read or are out of range, an unknown
  // heuristic name, too few heuristics and an absent primitive file.
  const struct {
    const char* id;
    PlannerContext extra;
  } failures[] = {
      {"wAstar", {{"weight", "heavy"}}},
      {"wAstar", {{"resolution", "0"}}},
      {"wAstar", {{"time_limit", "soon"}}},
      {"ARAstar", {{"final_weight", "low"}}},
      {"Astar", {{"heuristic", "nope"}}},
      {"MHAstar", {{"inadmissible_heuristics", Strings{}}}},
      {"Astar", {{"mprim_path", dataPath("missing.yaml")}}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.id + std::string(" ") + f.extra.begin()->first);
    PlannerContext context = armContext();
    for (const auto& [key, value] : f.extra) context[key] = value;
    // make() captures stdout only, while an unknown heuristic is reported on stderr, so that
    // stream is held back separately.
    testing::internal::CaptureStderr();
    // Accepts any exception because the types differ: bad numbers throw invalid_argument, an
    // unknown heuristic throws runtime_error.
    EXPECT_ANY_THROW(make(f.id, context, scene));
    testing::internal::GetCapturedStderr();
    // The same pointer shows that the factory did not drop or swap the record before it had a
    // complete new planner.
    EXPECT_EQ(scene.cache, record);
    EXPECT_EQ(scene.cache->planner, built.planner);
    EXPECT_EQ(scene.cache->planner_name, "wAstar");
  }
  // The old record still serves its own request.
  EXPECT_EQ(make("wAstar", armContext(), scene).planner, built.planner);
}

TEST(SearchPlannerFactoriesTest, FailureMessages) {
  Scene scene;
  PlannerContext context = armContext();
  context["heuristic"] = std::string("nope");
  testing::internal::CaptureStderr();
  try {
    make("Astar", context, scene);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find heuristic factory");
  }
  // The unknown name appears only in this stderr line; the exception text does not carry it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\33[31mCould not find heuristic factory for nope\33[0m\n");

  context = armContext();
  // An empty list is taken as given and not as absent, so only the anchor heuristic remains: one
  // where two are required.
  context["inadmissible_heuristics"] = Strings{};
  try {
    make("MHAstar", context, scene);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MHAstar requires at least two heuristics");
  }

  context = armContext();
  context["resolution"] = std::string("-1");
  try {
    make("Astar", context, scene);
    // invalid_argument derives from logic_error and not from runtime_error, so the handlers used
    // above would not catch it.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    // The quotes are part of the search text, so a message about 'resolution_prismatic' would not
    // match.
    EXPECT_NE(std::string(e.what()).find("'resolution'"), std::string::npos);
  }
}

TEST(SearchPlannerFactoriesTest, HeuristicChoice) {
  Scene scene;
  PlannerContext context = armContext();
  context["heuristic"] = std::string("joint_time");
  make("Astar", context, scene);
  ASSERT_EQ(scene.cache->heuristics.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointTimeHeuristic>(scene.cache->heuristics[0]),
            nullptr);
  // The action space still gets the BFS heuristic for its own use.
  EXPECT_NE(scene.cache->bfs_heuristic, nullptr);
  EXPECT_EQ(spaceOf(scene).arm().bfsHeuristic(), scene.cache->bfs_heuristic.get());

  // Registry heuristics are made anew on every build; a reuse keeps them.
  context["heuristic"] = std::string("joint_euclidean");
  make("Astar", context, scene);
  const auto first = scene.cache->heuristics[0];
  EXPECT_NE(std::dynamic_pointer_cast<qel::JointAnglesHeuristic>(first), nullptr);
  make("Astar", context, scene);
  EXPECT_EQ(scene.cache->heuristics[0], first);
  context["resolution"] = std::string("2");
  make("Astar", context, scene);
  // Changing only the resolution causes a rebuild, and the heuristic is replaced along with the
  // planner.
  EXPECT_NE(scene.cache->heuristics[0], first);

  // A list under "inadmissible_heuristics" extends MHA*'s heuristics.
  PlannerContext mha = armContext();
  mha["inadmissible_heuristics"] = Strings{"bfs", "joint_time"};
  make("MHAstar", mha, scene);
  // The list replaces the default "bfs", while the "joint_euclidean" anchor stays in front. "bfs"
  // is present here only because the list names it.
  EXPECT_EQ(scene.cache->heuristic_names, (Strings{"joint_euclidean", "bfs", "joint_time"}));
  mha["inadmissible_heuristics"] = std::string("joint_time");  // a string keeps the default
  make("MHAstar", mha, scene);
  EXPECT_EQ(scene.cache->heuristic_names, (Strings{"joint_euclidean", "bfs"}));
}

TEST(SearchPlannerFactoriesTest, TimeLimitSources) {
  Scene scene;
  PlannerContext context = armContext();
  context.erase("time_limit");
  // Given explicitly so that the resolution notice cannot appear and the output depends on the
  // time limit alone.
  context["resolution"] = std::string("1");
  context["allowed_planning_time"] = std::string("2");
  EXPECT_EQ(make("Astar", context, scene).out, "");
  context.erase("allowed_planning_time");
  // A new Scene forces a build. The first one already holds a record for this request and could
  // answer without reaching the notice.
  Scene fresh;
  EXPECT_EQ(make("Astar", context, fresh).out,
            yellow("No time limit specified for A*. Using default: 10.0s"));
}

TEST(SearchPlannerFactoriesTest, OtherPlannedArticulationsAreNeverStale) {
  Scene scene;
  const Made built = make("Astar", armContext(), scene);
  EXPECT_TRUE(spaceOf(scene).arm().otherPlannedArticulations().empty());

  // A second planned arm: the cached space would not check against it.
  scene.world->addArticulation(makeRobot("plan_arm", "buddy"), true);
  Made rebuilt = make("Astar", armContext(), scene);
  // The request is the same as before, so only the changed set of planned robots can have caused
  // the rebuild.
  EXPECT_NE(rebuilt.planner, built.planner);
  EXPECT_EQ(spaceOf(scene).arm().otherPlannedArticulations(), Strings{"buddy"});
  EXPECT_EQ(scene.cache->other_planned_articulations, Strings{"buddy"});
  // Once the list matches the world again, the record is reused, so the check does not rebuild on
  // each call.
  EXPECT_EQ(make("Astar", armContext(), scene).planner, rebuilt.planner);

  // The other arm is no longer planned: the cached list would name it still.
  scene.world->setArticulationPlanned("buddy", false);
  const Made unplanned = make("Astar", armContext(), scene);
  EXPECT_NE(unplanned.planner, rebuilt.planner);
  EXPECT_TRUE(spaceOf(scene).arm().otherPlannedArticulations().empty());

  // Removed and added again under the same name: a new articulation object.
  ASSERT_TRUE(scene.world->removeArticulation("buddy"));  // it would block every state now
  ASSERT_TRUE(scene.world->removeArticulation("arm"));
  scene.world->addArticulation(makeRobot("plan_arm", "arm"), true);
  const Made readded = make("Astar", armContext(), scene);
  // The name "arm" and the settings are unchanged, so the rebuild shows that the robot is compared
  // as an object and not by name.
  EXPECT_NE(readded.planner, unplanned.planner);
  // The record refers to the robot through a weak pointer, which does not keep a removed robot
  // alive, so lock() must yield the one now in the world.
  EXPECT_EQ(scene.cache->articulation.lock(), scene.world->getArticulation("arm"));
  // Planning a short way, 6 degrees of the first joint, shows that the rebuilt space works with
  // the new robot.
  const auto path = planToGoal(scene, *readded.planner, {kDegree * 6.0, 0.0});
  EXPECT_FALSE(path.empty());
}

}  // namespace
