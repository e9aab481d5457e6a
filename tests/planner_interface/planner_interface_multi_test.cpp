// Multi-arm planning through the facade: Pandas around one table reaching
// across each other's workspace.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <coal/collision.h>
#include <coal/collision_object.h>
#include <coal/shape/geometric_shapes.h>

#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"
#include "search/planners/planner.h"
#include "support/reference_robot.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace {

using namespace qel_pi_test;
using qel::PlannerInterface;
using State = std::vector<double>;
using Goal = qel::utils::GoalConstraint<double>;

// Reaching forward; joint 0 turns the arm across the table.
State reach(double q0) { return {q0, 0.35, 0.0, -1.7, 0.0, 2.05, 0.785}; }

// The Map only views q's memory, but the list holds Eigen::VectorXd, so the values are copied and
// the goal outlives q. The list has one entry because a JOINTS goal here means a single target
// state.
Goal jointGoal(const State& q) {
  return {qel::utils::GoalType::JOINTS,
          std::vector<Eigen::VectorXd>{Eigen::Map<const Eigen::VectorXd>(q.data(), q.size())}};
}

// One mounted arm: base is in world coordinates and yaw turns it about world z, in radians. The
// planner scene and the independent check both read these values, so the two place an arm alike.
struct ArmSpec {
  std::string name;
  Eigen::Vector3d base;
  double yaw;
};

// Arm 0 at the origin facing +x, arm 1 across the table facing it, arm 2 at
// the side facing -y: each sweeps through the middle of the table.
const std::vector<ArmSpec> kArms = {
    {"arm0", {0.0, 0.0, 0.0}, 0.0},
    {"arm1", {0.95, 0.0, 0.0}, M_PI},
    {"arm2", {0.475, 0.8, 0.0}, -M_PI / 2},
};

// Full edge lengths and centre. The table's top is at -0.035 + 0.04 / 2 = -0.015, just under the
// arm bases at z = 0, and it spans x from -0.325 to 1.275 and y from -0.85 to 1.05.
// IndependentArms builds its own table from the same two constants.
const Eigen::Vector3d kTableSize(1.6, 1.9, 0.04);
const Eigen::Vector3d kTableCentre(0.475, 0.1, -0.035);

// Sets up the world with the first `arms` entries of kArms and the table, but makes no planner; a
// test must call makePlanner before it can plan. `arms` must not exceed the size of kArms, since
// the index is not checked.
std::shared_ptr<PlannerInterface> makeTable(std::size_t arms) {
  usePandaPackagePath();
  dova::GridConfig grid = smallGrid();
  // The small grid is moved and widened to hold the whole table: x from -0.6 to 1.6 and y from
  // -1.0 to 1.2, against table edges at -0.325, 1.275, -0.85 and 1.05.
  grid.origin_x = -0.6;
  grid.origin_y = -1.0;
  grid.size_x = 2.2;
  grid.size_y = 2.2;
  auto pi = std::make_shared<PlannerInterface>(grid);
  for (std::size_t i = 0; i < arms; ++i) {
    const ArmSpec& a = kArms[i];
    pi->addArticulation(a.name, "panda_hand", kPandaUrdf, kPandaSrdf, {}, {},
                        Eigen::Vector3d::Zero(), true, {});
    // All arms load the same URDF, so without their own base poses they would stand inside one
    // another at the origin.
    pi->setBasePose(a.name, qel::Pose<double>(a.base, Eigen::Quaterniond(Eigen::AngleAxisd(
                                                          a.yaw, Eigen::Vector3d::UnitZ()))));
  }
  pi->addBox("table", kTableSize, at(kTableCentre.x(), kTableCentre.y(), kTableCentre.z()));
  return pi;
}

// Settings for the first `arms` arms, all as strings. Tests copy this and override or erase single
// keys, so a change of a value here reaches nearly every test below.
qel::PlannerContext multiContext(const std::string& id, std::size_t arms) {
  qel::PlannerContext c{{"planner_id", id},
                        {"verbose", std::getenv("QEL_TEST_VERBOSE") ? "1" : "0"},
                        {"weight_low_level_heuristic", "5.0"},
                        {"high_level_focal_suboptimality", "1.5"},
                        {"low_level_focal_suboptimality", "1.5"}};
  for (std::size_t i = 0; i < arms; ++i) {
    // Motion primitives are given per agent, with the arm's name as the key's suffix, as in
    // "mprim_path_arm0". The names must therefore match those passed to makePlanner.
    c["mprim_path_" + kArms[i].name] = configPath("manip_7dof_timed_mprim.yaml");
  }
  return c;
}

// Writes states straight into the planner's world, with q[i] going to names[i]; q needs at least
// as many entries as names.
void setArms(qel::PlanningWorldTpl<double>& world, const std::vector<std::string>& names,
             const std::vector<State>& q) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    world.getArticulation(names[i])->setQpos(
        Eigen::Map<const Eigen::VectorXd>(q[i].data(), static_cast<Eigen::Index>(q[i].size())),
        false);
  }
}

// The arms and the table built again from the URDF's meshes with pinocchio
// and coal, uninflated: arm against arm and arm against table (the bases
// stand on the table by design), apart from the planner's world.
class IndependentArms {
 public:
  // A single model serves every arm, because they differ only in their bases. bases_ follows the
  // order of `names`, and contact() expects its states in that same order.
  explicit IndependentArms(const std::vector<std::string>& names)
      : model_(kPandaUrdf, std::vector<std::string>{qel::test::robotsPackageDir()}) {
    for (const auto& name : names) {
      for (const ArmSpec& a : kArms) {
        if (a.name == name) {
          // The same rotation about z followed by translation that makeTable gives to setBasePose;
          // if the two differed, this check would judge another scene than the planner's.
          Eigen::Isometry3d base = Eigen::Isometry3d::Identity();
          base.linear() = Eigen::AngleAxisd(a.yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
          base.translation() = a.base;
          bases_.push_back(base);
        }
      }
    }
    // A name not in kArms adds no base and would shift the index of each arm after it, so the
    // count has to match.
    EXPECT_EQ(bases_.size(), names.size());
  }

  // The first touching pair ("arm0/link - arm1/link", "arm0/link - table"),
  // or an empty text.
  std::string contact(const std::vector<State>& q) {
    const std::size_t n = bases_.size();
    const auto& objects = model_.geometries();
    // The placed shapes of each arm are stored here because model_ is shared: placing the next arm
    // overwrites the poses of the one before.
    std::vector<std::vector<coal::CollisionObject>> placed(n);
    for (std::size_t a = 0; a < n; ++a) {
      // The model can have more coordinates than the state has values; those past the end of q[a]
      // stay at zero.
      Eigen::VectorXd full = Eigen::VectorXd::Zero(model_.nq());
      for (std::size_t i = 0; i < q[a].size(); ++i) full[static_cast<Eigen::Index>(i)] = q[a][i];
      model_.placeGeometry(full);
      for (std::size_t g = 0; g < objects.size(); ++g) {
        // The model knows nothing of where the arm is mounted, so its geometry poses are relative
        // to the arm's base and need the base transform in front.
        const Eigen::Isometry3d m = bases_[a] * model_.geometryPose(g);
        placed[a].emplace_back(objects[g].shape,
                               coal::Transform3s(m.linear(), m.translation()));
        // touch() compares these bounding boxes before anything else, so they must belong to the
        // pose just given.
        placed[a].back().computeAABB();
      }
    }
    auto touch = [](const coal::CollisionObject& x, const coal::CollisionObject& y) {
      // Separate bounding boxes prove that the shapes are apart, which spares the costly mesh test
      // for the great majority of link pairs in a dense sweep.
      if (!x.getAABB().overlap(y.getAABB())) return false;
      coal::CollisionRequest request;
      coal::CollisionResult result;
      coal::collide(&x, &y, request, result);
      return result.isCollision();
    };
    coal::CollisionObject table(
        std::make_shared<coal::Box>(kTableSize.x(), kTableSize.y(), kTableSize.z()),
        coal::Transform3s(Eigen::Matrix3d::Identity(), kTableCentre));
    table.computeAABB();
    // Visits each pair of arms once, with b above a. Links of the same arm are not compared, so a
    // self-collision is not reported here.
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t g = 0; g < objects.size(); ++g) {
        // The number is the arm's position in the constructor's list, not its ArmSpec name. The
        // two agree when the list is arm0, arm1, arm2 in that order.
        const std::string name_a = "arm" + std::to_string(a) + "/" + objects[g].name;
        // Joint 0 is pinocchio's fixed universe joint, so this leaves out the geometry attached to
        // the base. That geometry is still tested against the other arms below.
        if (objects[g].joint != 0 && touch(placed[a][g], table)) return name_a + " - table";
        for (std::size_t b = a + 1; b < n; ++b) {
          for (std::size_t h = 0; h < objects.size(); ++h) {
            if (touch(placed[a][g], placed[b][h])) {
              return name_a + " - arm" + std::to_string(b) + "/" + objects[h].name;
            }
          }
        }
      }
    }
    return {};
  }

 private:
  qel::test::reference::RobotModel model_;
  std::vector<Eigen::Isometry3d> bases_;
};

// Independent lockstep check: all arms at their interpolated timed states,
// at least `per_step` samples per time step and no joint moving more than
// a quarter of a degree between samples.
void expectLockstepFree(const std::map<std::string, qel::Trajectory>& result, int per_step) {
  // The names come out of the map in sorted order. The checker and every sample below use this one
  // order, which keeps each state with its own base.
  std::vector<std::string> names;
  std::size_t steps = 0;
  for (const auto& [name, traj] : result) {
    names.push_back(name);
    steps = std::max(steps, traj.positions.size());
  }
  IndependentArms arms(names);
  auto at = [&](const qel::Trajectory& t, std::size_t k) {
    // An arm whose trajectory is shorter waits at its last state while the others go on: with 5
    // positions, k = 7 reads index 4. A trajectory needs at least one position, as size() - 1
    // would wrap round on an empty one.
    return t.positions[std::min(k, t.positions.size() - 1)];
  };
  // Written as k + 1 < steps so that zero or one state gives no interval; steps - 1 would wrap
  // round at zero.
  for (std::size_t k = 0; k + 1 < steps; ++k) {
    // The largest move of any joint of any arm in this step sets the sampling for all of them,
    // since they must be sampled at common times.
    double widest = 0.0;
    for (const auto& name : names) {
      const State a = at(result.at(name), k), b = at(result.at(name), k + 1);
      for (std::size_t j = 0; j < a.size(); ++j) widest = std::max(widest, std::abs(b[j] - a[j]));
    }
    // M_PI / 720 is a quarter of a degree. A widest move of 12.6 degrees is 50.4 such pieces, so
    // 51 samples are used even if per_step is 40; a move of 1 degree needs just 4, and per_step
    // decides.
    const int samples = std::max(per_step, static_cast<int>(std::ceil(widest / (M_PI / 720.0))));
    // Both ends are included, so the timed states themselves are tested as well. One fraction f is
    // shared by all arms, which is what makes this a check of simultaneous motion and not of
    // separate paths.
    for (int s = 0; s <= samples; ++s) {
      const double f = static_cast<double>(s) / samples;
      std::vector<State> q;
      for (const auto& name : names) {
        const State a = at(result.at(name), k), b = at(result.at(name), k + 1);
        State m(a.size());
        for (std::size_t j = 0; j < a.size(); ++j) m[j] = a[j] + f * (b[j] - a[j]);
        q.push_back(m);
      }
      const std::string touching = arms.contact(q);
      ASSERT_EQ(touching, "") << "collision at step " << k << " + " << f;
    }
  }
}

// Runs the plan with its output swallowed and passes the result or the exception on unchanged.
// Tests that need to read the output capture it themselves and call planMultiAgent directly.
std::map<std::string, qel::Trajectory> planQuietly(PlannerInterface& pi,
                                                   const std::map<std::string, State>& starts,
                                                   const std::map<std::string, Goal>& goals) {
  if (std::getenv("QEL_TEST_VERBOSE")) return pi.planMultiAgent(starts, goals);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::map<std::string, qel::Trajectory> result;
  try {
    result = pi.planMultiAgent(starts, goals);
  } catch (...) {
    // Captures have to be closed before the exception leaves: gtest allows one capture per stream
    // at a time, and the next CaptureStdout would abort the test program.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return result;
}

// The ends may be off by up to a lattice step because the search works on rounded joint values,
// while the requests here are arbitrary radians.
void expectEndsNear(const qel::Trajectory& t, const State& start, const State& goal) {
  const double tol = M_PI / 180.0;  // one lattice step
  // Has to stop the function, as front() and back() on an empty list are undefined.
  ASSERT_FALSE(t.positions.empty());
  for (std::size_t j = 0; j < start.size(); ++j) {
    EXPECT_NEAR(t.positions.front()[j], start[j], tol);
    EXPECT_NEAR(t.positions.back()[j], goal[j], tol);
  }
  // Multi-arm results count time in whole steps, 0, 1, 2 and so on, with zero velocities and
  // accelerations. expectLockstepFree relies on this when it matches arms by index instead of by
  // time.
  for (std::size_t k = 0; k < t.times.size(); ++k) {
    EXPECT_EQ(t.times[k], static_cast<double>(k));
    EXPECT_EQ(t.velocities[k], State(start.size(), 0.0));
    EXPECT_EQ(t.accelerations[k], State(start.size(), 0.0));
  }
}

// The parameters are the planner id and how many arms of kArms take part.
class MultiArmPlanTest : public testing::TestWithParam<std::tuple<std::string, std::size_t>> {};

// First proves that the problem is a real one, with a blocked middle and free starts, then plans
// it and judges the result with the independent model. Otherwise a scene where the arms never meet
// would pass too.
TEST_P(MultiArmPlanTest, CrossingArmsGetConflictFreeTimedPaths) {
  const auto [id, arms] = GetParam();
  auto pi = makeTable(arms);
  std::vector<std::string> names;
  std::map<std::string, State> starts;
  std::map<std::string, Goal> goals;
  std::map<std::string, State> goal_q;
  for (std::size_t i = 0; i < arms; ++i) {
    names.push_back(kArms[i].name);
    // The side arm sweeps less far: it crosses the middle once both others do.
    const double sweep = i < 2 ? 0.9 : 0.6;
    // Since arm1 is turned by half a circle, equal joint values put it on the opposite side: at
    // -0.9 arm0 points towards -y and arm1 towards +y, and both must cross the middle to reach
    // 0.9.
    starts[kArms[i].name] = reach(-sweep);
    goal_q[kArms[i].name] = reach(sweep);
    goals[kArms[i].name] = jointGoal(goal_q[kArms[i].name]);
  }
  // Straight at the table's middle the arms overlap: the problem needs
  // coordination.
  {
    // The planner world is moved by hand for these two checks and is left at the start states.
    std::vector<State> middle(arms, reach(0.0));
    setArms(*pi->getPlanningWorld(), names, middle);
    ASSERT_TRUE(pi->getPlanningWorld()->isStateColliding(""));
    std::vector<State> apart;
    for (std::size_t i = 0; i < arms; ++i) apart.push_back(starts[names[i]]);
    setArms(*pi->getPlanningWorld(), names, apart);
    ASSERT_FALSE(pi->getPlanningWorld()->isStateColliding(""));
    // The independent check sees the same.
    IndependentArms independent(names);
    // Shows that the independent model can see a contact at all; if it were blind,
    // expectLockstepFree would accept any result.
    EXPECT_NE(independent.contact(middle), "");
    EXPECT_EQ(independent.contact(apart), "");
  }
  makeQuietly(*pi, names, multiContext(id, arms));
  const auto result = planQuietly(*pi, starts, goals);
  ASSERT_EQ(result.size(), arms);
  for (const auto& name : names) expectEndsNear(result.at(name), starts[name], goal_q[name]);
  expectLockstepFree(result, 40);
  // Proves that the search did the work. HopelessRequestsEndBeforeTheSearch uses the absence of
  // this same entry as proof that no search ran.
  EXPECT_GT(pi->getPlanner()->getStats().bonus_stats.at("num_low_level_searches"), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Arms, MultiArmPlanTest,
                         testing::Values(std::make_tuple(std::string("ECBS"), std::size_t{2}),
                                         std::make_tuple(std::string("xECBS"), std::size_t{2}),
                                         std::make_tuple(std::string("xECBS"), std::size_t{3})));

TEST(MultiArmFacadeTest, RefusesWhatItCannotPlan) {
  // The world holds three arms, though the planner made further down covers two; the arm2 request
  // depends on that difference. The refusals share one interface, so their order matters.
  auto pi = makeTable(3);
  const std::map<std::string, State> two{{"arm0", reach(-0.9)}, {"arm1", reach(-0.9)}};
  const std::map<std::string, Goal> two_goals{{"arm0", jointGoal(reach(0.9))},
                                              {"arm1", jointGoal(reach(0.9))}};
  // Turns a request into its error text, or "no error" if it goes through, so that a mismatch
  // prints both texts.
  auto message = [&](const std::map<std::string, State>& s, const std::map<std::string, Goal>& g) {
    try {
      planQuietly(*pi, s, g);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Must come before makeQuietly below, because it needs an interface that has no multi-arm
  // planner yet.
  EXPECT_EQ(message(two, two_goals),
            "No multi-agent planner cache found. Call makePlanner first with a multi-robot "
            "planner.");
  makeQuietly(*pi, {"arm0", "arm1"}, multiContext("ECBS", 2));

  // Only arm1's goal is a pose; one such goal among joint goals is enough to refuse the whole
  // request.
  std::map<std::string, Goal> pose_goals = two_goals;
  pose_goals["arm1"] =
      Goal(qel::utils::GoalType::POSE, std::vector<qel::Pose<double>>{at(0.4, 0.0, 0.4)});
  EXPECT_EQ(message(two, pose_goals),
            "Only joint-space goals are supported for multi-agent planning");

  // arm2 exists in the world and has a valid start and goal, but the planner was made for arm0 and
  // arm1, so it has no action space.
  auto three = two;
  three["arm2"] = reach(0.0);
  auto three_goals = two_goals;
  three_goals["arm2"] = jointGoal(reach(0.1));
  EXPECT_EQ(message(three, three_goals), "Action space for arm2 is not a ManipulationActionSpace");

  // The unknown arm replaces arm1's goal and has no start either; the expected text shows that the
  // missing articulation is what gets reported.
  auto ghost = two_goals;
  ghost.erase("arm1");
  ghost["ghost"] = jointGoal(reach(0.0));
  EXPECT_EQ(message(two, ghost), "Articulation ghost not found in planning world");
}

// Three calls on one planner: a start without a goal, both complete, then a goal without a start.
// Each leaves its planned flags for the next, so the calls cannot be reordered freely.
TEST(MultiArmFacadeTest, AnArmWithoutGoalStandsAtItsStartAndTakesPartAgainLater) {
  auto pi = makeTable(2);
  makeQuietly(*pi, {"arm0", "arm1"}, multiContext("ECBS", 2));
  // arm1 stays out of the way at its start; arm0 moves around it.
  const std::map<std::string, State> starts{{"arm0", reach(-0.9)}, {"arm1", reach(-0.9)}};
  testing::internal::CaptureStdout();
  const auto one = pi->planMultiAgent(starts, {{"arm0", jointGoal(reach(-0.3))}});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[KOVA]: Articulation arm1 is not in the goal constraints, setting its pose "
                     "to its start state."),
            std::string::npos);
  // The arm that stands still gets no trajectory, not even one of a single state.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.count("arm0"), 1u);
  // The flag stays cleared after the call returns, which is why the next call has to set it again.
  EXPECT_FALSE(pi->getPlanningWorld()->isArticulationPlanned("arm1"));

  // Both with goals again: the frozen arm is an agent once more.
  const auto both = planQuietly(
      *pi, starts, {{"arm0", jointGoal(reach(-0.3))}, {"arm1", jointGoal(reach(-0.5))}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(pi->getPlanningWorld()->isArticulationPlanned("arm1"));
  expectLockstepFree(both, 20);

  // A goal without a start is dropped, with one line naming its arm.
  testing::internal::CaptureStdout();
  const auto dropped = pi->planMultiAgent(
      {{"arm0", reach(-0.9)}}, {{"arm0", jointGoal(reach(-0.3))}, {"arm1", jointGoal(reach(0.5))}});
  const std::string notice = testing::internal::GetCapturedStdout();
  const std::string line =
      "[KOVA]: Articulation arm1 has a goal but no start state, dropping its goal.";
  // Must stop the test if the line is missing: npos + 1 wraps to 0, and the search for a second
  // copy would then start from the beginning.
  ASSERT_NE(notice.find(line), std::string::npos) << notice;
  EXPECT_EQ(notice.find(line, notice.find(line) + 1), std::string::npos) << notice;
  EXPECT_EQ(notice.find("Articulation arm0 has a goal"), std::string::npos) << notice;
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped.count("arm0"), 1u);
  // Unlike the missing goal above, a missing start does not freeze the arm: the flag is still the
  // one set by the call before.
  EXPECT_TRUE(pi->getPlanningWorld()->isArticulationPlanned("arm1"));
}

// Follows one cached planner through a build, an equivalent request and a failed one, comparing
// what getPlanner returns to tell reuse from rebuilding.
TEST(MultiArmFacadeTest, FactoryNoticesAndCacheReuse) {
  auto pi = makeTable(2);
  qel::PlannerContext context = multiContext("xECBS", 2);
  // Without this key the factory falls back to 1.0 and says so; the notice is looked for below.
  context.erase("weight_low_level_heuristic");
  std::vector<std::string> names{"arm0", "arm1"};
  testing::internal::CaptureStdout();
  pi->makePlanner(names, context);
  const std::string first = testing::internal::GetCapturedStdout();
  EXPECT_NE(first.find("\33[33m[KOVA]: No weight specified for xECBS. Using default: 1.0\33[0m"),
            std::string::npos);
  const auto planner = pi->getPlanner();

  // Same agents in the other order with the defaults now given: reused quietly.
  context = multiContext("xECBS", 2);
  // multiContext gives 5.0, so the value is set to the default that the first build used. The
  // request is then equal in effect although both its text and its order of arms differ.
  context["weight_low_level_heuristic"] = "1.0";
  std::vector<std::string> swapped{"arm1", "arm0"};
  testing::internal::CaptureStdout();
  pi->makePlanner(swapped, context);
  // Empty output means that nothing was built and no default was announced again.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pi->getPlanner(), planner);

  // A missing heuristic factory leaves the cached planner in place.
  context["heuristic_arm0"] = "nope";
  testing::internal::CaptureStdout();
  try {
    pi->makePlanner(names, context);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find heuristic factory for nope");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pi->getPlanner(), planner);
}

// Every weight and bound of the focal searches is either refused when the
// planner is made, naming the key and the value, leaving the cached planner
// in place, or plans. The request is the one an infinite low-level bound
// crashed on: arm0 starts at its goal, so its start's f is 0.
TEST(MultiArmFacadeTest, FocalParametersPlanOrAreRefused) {
  auto pi = makeTable(2);
  const std::map<std::string, State> starts{{"arm0", reach(-0.9)}, {"arm1", reach(-0.9)}};
  const std::map<std::string, Goal> goals{{"arm0", jointGoal(reach(-0.9))},
                                          {"arm1", jointGoal(reach(-0.5))}};
  const char* keys[] = {"weight_low_level_heuristic", "high_level_focal_suboptimality",
                        "low_level_focal_suboptimality"};
  // Covers each way to fail: not finite, too small, finite but above 1e6 (1e300), too large for a
  // double (1e400) and a number with trailing text (1.5x). Zero is bad for all three keys, as the
  // weight must exceed it and the bounds start at 1.
  const char* refused[] = {"inf", "-inf", "nan", "0", "-1", "1e300", "1e400", "1.5x"};
  // For the two bounds these are the exact ends of the allowed range; for the weight only 1e6 is
  // an end.
  const char* planned[] = {"1", "1e6"};
  for (const std::string id : {"ECBS", "xECBS"}) {
    // Puts a working planner in the cache first, so that the refusals have something to leave in
    // place.
    makeQuietly(*pi, {"arm0", "arm1"}, multiContext(id, 2));
    for (const std::string key : keys) {
      for (const std::string value : refused) {
        SCOPED_TRACE(id + " " + key + "=" + value);
        const auto before = pi->getPlanner();
        qel::PlannerContext context = multiContext(id, 2);
        context[key] = value;
        try {
          makeQuietly(*pi, {"arm0", "arm1"}, context);
          ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
          // rfind with position 0 matches only at the beginning, so this asks whether the key
          // starts with "weight". The weight may lie between 0 and 1, while the two bounds may
          // not.
          const std::string wanted = key.rfind("weight", 0) == 0
                                         ? "a number above 0 and at most 1e6"
                                         : "a number from 1 to 1e6";
          EXPECT_EQ(std::string(e.what()),
                    id + ": '" + key + "' must be " + wanted + ", got '" + value + "'.");
        }
        EXPECT_EQ(pi->getPlanner(), before);
      }
      for (const std::string value : planned) {
        SCOPED_TRACE(id + " " + key + "=" + value);
        qel::PlannerContext context = multiContext(id, 2);
        context[key] = value;
        makeQuietly(*pi, {"arm0", "arm1"}, context);
        // Being accepted is not enough: the extreme values must also give a plan that reaches
        // arm1's goal without contact.
        const auto result = planQuietly(*pi, starts, goals);
        ASSERT_EQ(result.size(), 2u);
        expectEndsNear(result.at("arm1"), reach(-0.9), reach(-0.5));
        expectLockstepFree(result, 10);
      }
    }
  }
}

// A request no search can answer ends before the search starts: the reason,
// naming the agent and the pair or joint, then the usual failure line.
TEST(MultiArmFacadeTest, HopelessRequestsEndBeforeTheSearch) {
  auto pi = makeTable(2);
  // Joint 1 leans far forward, which drives the arm down into the table. The independent model
  // confirms this before the cases run, so the first case cannot silently become a solvable
  // request.
  const State into_table{0.0, 1.2, 0.0, -1.0, 0.0, 2.0, 0.785};
  // `lines` holds pieces that must all occur in the error output. They stop before the link names,
  // so the test does not depend on which touching pair is found first.
  struct Case {
    const char* what;
    State start0, goal0, start1, goal1;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"goal inside the table",
       reach(-0.9),
       into_table,
       reach(-0.9),
       reach(-0.5),
       {"ECBS: agent 'arm0': the goal state is in collision: '", "table"}},
      {"starts touching each other",
       reach(0.0),
       reach(-0.9),
       reach(0.0),
       reach(-0.9),
       {"ECBS: agents 'arm0' and 'arm1' collide at their start states: 'arm0_"}},
  };
  EXPECT_NE(IndependentArms({"arm0", "arm1"}).contact({into_table, reach(-0.9)}).find(" - table"),
            std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A reused planner starts with empty statistics; a search would fill them.
    makeQuietly(*pi, {"arm0", "arm1"}, multiContext("ECBS", 2));
    // Captured here and not through planQuietly, which throws the output away; the reasons are
    // read from stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto result =
        pi->planMultiAgent({{"arm0", c.start0}, {"arm1", c.start1}},
                           {{"arm0", jointGoal(c.goal0)}, {"arm1", jointGoal(c.goal1)}});
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // A hopeless request returns an empty map and does not throw, in contrast to the malformed
    // ones in the next test.
    EXPECT_TRUE(result.empty());
    for (const auto& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_NE(err.find("\33[31mECBS: No path found\33[0m"), std::string::npos) << err;
    EXPECT_EQ(pi->getPlanner()->getStats().bonus_stats.count("num_low_level_searches"), 0u);
  }
}

// A malformed start or goal is refused, naming the agent, before any arm is
// moved, frozen or woken.
TEST(MultiArmFacadeTest, MalformedEndsAreRefusedBeforeAnythingMoves) {
  auto pi = makeTable(2);
  makeQuietly(*pi, {"arm0", "arm1"}, multiContext("ECBS", 2));
  auto& world = *pi->getPlanningWorld();
  // These states differ from every start and goal in the cases, so an arm moved before the refusal
  // would show. One arm is planned and the other frozen, so that both a wrong freeze and a wrong
  // wake would be seen.
  setArms(world, {"arm0", "arm1"}, {reach(-0.3), reach(-0.4)});
  world.setArticulationPlanned("arm1", false);
  // Stored as VectorXd, so these are copies and do not follow later changes in the world.
  const Eigen::VectorXd q0 = world.getArticulation("arm0")->getCurrQpos();
  const Eigen::VectorXd q1 = world.getArticulation("arm1")->getCurrQpos();

  // Indices count from 0 and joint names from 1: index 2 is reported as panda_joint3, index 1 as
  // panda_joint2 and index 3 as panda_joint4. The value -0.01 is finite but above that joint's
  // upper limit of -0.0698.
  State nan_goal = reach(0.5);
  nan_goal[2] = std::numeric_limits<double>::quiet_NaN();
  State inf_start = reach(-0.9);
  inf_start[1] = std::numeric_limits<double>::infinity();
  State past_limit = reach(-0.9);
  past_limit[3] = -0.01;
  struct Case {
    std::map<std::string, State> starts;
    std::map<std::string, Goal> goals;
    std::string message;
  };
  const Case cases[] = {
      {{{"arm0", State(6, 0.0)}, {"arm1", reach(-0.9)}},
       {{"arm0", jointGoal(reach(0.9))}, {"arm1", jointGoal(reach(0.9))}},
       "plan_multi: agent 'arm0': the start state: Length of provided qpos 6 =/= dimension of "
       "move_group qpos: 7"},
      {{{"arm0", reach(-0.9)}, {"arm1", reach(-0.9)}},
       {{"arm0", jointGoal(reach(0.9))}, {"arm1", jointGoal(nan_goal)}},
       "plan_multi: agent 'arm1': the goal state has a value that is not finite at joint "
       "'panda_joint3': nan."},
      // Without a goal arm1 would be frozen at this start.
      {{{"arm0", reach(-0.9)}, {"arm1", inf_start}},
       {{"arm0", jointGoal(reach(0.9))}},
       "plan_multi: agent 'arm1': the start state has a value that is not finite at joint "
       "'panda_joint2': inf."},
      {{{"arm0", past_limit}, {"arm1", reach(-0.9)}},
       {{"arm0", jointGoal(reach(-0.5))}, {"arm1", jointGoal(reach(-0.9))}},
       "plan_multi: agent 'arm0': the start state is outside the limits of joint 'panda_joint4': "
       "-0.01 is not in [-3.0718, -0.0698]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      planQuietly(*pi, c.starts, c.goals);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Compared exactly, without a tolerance, because a refused request must not write to the arms
    // at all. Checking after each case also shows that the next one begins from the same state.
    EXPECT_EQ(world.getArticulation("arm0")->getCurrQpos(), q0);
    EXPECT_EQ(world.getArticulation("arm1")->getCurrQpos(), q1);
    EXPECT_TRUE(world.isArticulationPlanned("arm0"));
    EXPECT_FALSE(world.isArticulationPlanned("arm1"));
  }
}

}  // namespace
