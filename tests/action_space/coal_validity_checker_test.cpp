#include "action_space/validity/coal_validity_checker.h"

#include <chrono>
#include <optional>
#include <random>

#include <coal/BVH/BVH_model.h>
#include <coal/collision_data.h>

#include "aspace_fixtures.h"
#include "kinematics/pin_model.h"

namespace qel_aspace_test {
namespace {

using qel::CoalValidityChecker;

// A radial wall `thickness` thick at angle `angle` around the shoulder,
// spanning radii [inner, outer] at the arm's height.
void addRadialWall(PlanningWorld& world, const std::string& name, double angle, double thickness,
                   double inner, double outer) {
  const double r = 0.5 * (inner + outer);
  const qel::Pose<double> pose(
      Eigen::Vector3d(r * std::cos(angle), r * std::sin(angle), 0.5),
      Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())));
  world.addBox(name, Eigen::Vector3d(outer - inner, thickness, 0.3), pose);
}

// The world's own query, sampled densely: a reference that shares nothing
// with the checker's pair plan or margins.
bool denselyFree(PlanningWorld& world, const std::string& arm,
                 const std::vector<std::string>& others, const State& from, const State& to,
                 double step) {
  double m = 0.0;
  for (std::size_t d = 0; d < from.size(); ++d) m = std::max(m, std::abs(to[d] - from[d]));
  const int n = std::max(2, static_cast<int>(std::ceil(m / step)) + 1);
  for (const State& q : qel::utils::interpolateStates(from, to, n)) {
    world.setQpos(arm,
                  Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size())));
    if (!world.checkCollision(coal::CollisionRequest(), arm, others).empty()) return false;
  }
  return true;
}

TEST(CoalValidityChecker, AThinWallBetweenTwoFreeSamplesIsFound) {
  ArmScene scene;
  // 5 mm thick, half way between the only two samples of a 0.1 rad turn.
  addRadialWall(*scene.world, "wall", 0.05, 0.005, 0.55, 0.75);
  CoalValidityChecker checker(scene.world, "arm");
  EXPECT_TRUE(checker.isStateValid({0.0, 0.0, 0.0}));
  EXPECT_TRUE(checker.isStateValid({0.1, 0.0, 0.0}));
  EXPECT_FALSE(checker.isStateValid({0.05, 0.0, 0.0}));
  EXPECT_FALSE(checker.isMotionValid({0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}));
  EXPECT_FALSE(checker.isMotionValid({0.1, 0.0, 0.0}, {0.0, 0.0, 0.0}));
  // The same turn on the other side, and a shorter one that stops short.
  EXPECT_TRUE(checker.isMotionValid({0.0, 0.0, 0.0}, {-0.1, 0.0, 0.0}));
  EXPECT_TRUE(checker.isMotionValid({-0.2, 0.0, 0.0}, {0.0, 0.0, 0.0}));
  // The prismatic slide carries the tip through a wall across its path.
  ArmScene slide;
  slide.world->addBox("plate", Eigen::Vector3d(0.004, 0.2, 0.3), at(0.75, 0.0, 0.5));
  CoalValidityChecker slide_checker(slide.world, "arm");
  EXPECT_TRUE(slide_checker.isStateValid({0.0, 0.0, 0.0}));
  EXPECT_TRUE(slide_checker.isStateValid({0.0, 0.0, 0.1}));
  EXPECT_FALSE(slide_checker.isMotionValid({0.0, 0.0, 0.0}, {0.0, 0.0, 0.1}));
}

TEST(CoalValidityChecker, MotionsCalledValidAreFreeWhenSampledDensely) {
  ArmScene scene;
  addRadialWall(*scene.world, "wall1", 0.7, 0.004, 0.3, 0.8);
  addRadialWall(*scene.world, "wall2", -1.2, 0.01, 0.5, 0.9);
  scene.world->addBox("post", Eigen::Vector3d(0.02, 0.02, 0.4), at(-0.45, 0.3, 0.5));
  scene.world->addSphere("ball", 0.03, at(0.2, -0.62, 0.5));
  CoalValidityChecker checker(scene.world, "arm");
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> shoulder(-kPi, kPi), elbow(-1.0, 1.0), slide(0.0, 0.1);
  std::uniform_real_distribution<double> delta(-0.6, 0.6);
  int valid = 0, invalid = 0;
  for (int k = 0; k < 300; ++k) {
    const State from{shoulder(rng), elbow(rng), slide(rng)};
    const State to{std::clamp(from[0] + delta(rng), -kPi, kPi),
                   std::clamp(from[1] + delta(rng), -1.0, 1.0), slide(rng)};
    if (checker.isMotionValid(from, to)) {
      ++valid;
      EXPECT_TRUE(denselyFree(*scene.world, "arm", {}, from, to, 5e-4))
          << "from " << from[0] << " " << from[1] << " " << from[2] << " to " << to[0] << " "
          << to[1] << " " << to[2];
    } else {
      ++invalid;
    }
  }
  EXPECT_GT(valid, 50);
  EXPECT_GT(invalid, 20);
}

TEST(CoalValidityChecker, OtherArticulationsAreObstaclesWhereTheyStand) {
  auto shared = std::make_shared<PlanningWorld>();
  PlanningWorld& world = *shared;
  world.addArticulation(makeArm("a"), true);
  auto b = makeArm("b");
  world.addArticulation(b, true);
  // b stands 1.2 m along x, turned to face a; both arms are planned.
  b->setBasePose(
      qel::Pose<double>(Eigen::Vector3d(1.2, 0.0, 0.0),
                        Eigen::Quaterniond(Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()))));
  CoalValidityChecker checker(shared, "a");
  const State toward_b{0.0, 0.0, 0.1};
  // The tips meet: 0.8 + 0.8 > 1.2 at full slide; b's own query misses it.
  EXPECT_FALSE(checker.isStateValid(toward_b));
  EXPECT_TRUE(world.checkCollision(coal::CollisionRequest(), "a", {}).empty());
  const auto contact = checker.findContact(toward_b);
  ASSERT_TRUE(contact.has_value());
  EXPECT_EQ(contact->second.rfind("b_", 0), 0u) << contact->second;
  EXPECT_TRUE(checker.isStateValid({kPi / 2, 0.0, 0.1}));
  // b moves (no scene change for a planned arm): the checker sees it.
  world.setQpos("b", Eigen::Vector3d(kPi / 2, 0.0, 0.0));
  EXPECT_TRUE(checker.isStateValid(toward_b));
}

TEST(CoalValidityChecker, StatesAgreeWithTheWorldQueryOnThePanda) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(makePanda(), true);
  world->addArticulation(makePanda("other"), false);
  world->getArticulation("other")->setBasePose(
      qel::Pose<double>(Eigen::Vector3d(0.9, 0.0, 0.0),
                        Eigen::Quaterniond(Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()))));
  addBox(*world, nullptr, "table", Eigen::Vector3d(0.6, 1.2, 0.04),
         Eigen::Vector3d(0.45, 0.0, 0.1));
  addBox(*world, nullptr, "post", Eigen::Vector3d(0.05, 0.05, 0.8),
         Eigen::Vector3d(0.3, 0.35, 0.5));
  world->addSphere("ball", 0.08, at(-0.3, -0.3, 0.6));
  CoalValidityChecker checker(world, "panda");
  const auto& limits =
      world->getArticulation("panda")->getPinocchioModel()->getJointsPositionLimits(true);
  std::mt19937 rng(11);
  int colliding = 0;
  for (int k = 0; k < 200; ++k) {
    State q(7);
    for (std::size_t j = 0; j < 7; ++j) {
      std::uniform_real_distribution<double> u(limits[j](0, 0), limits[j](0, 1));
      q[j] = u(rng);
    }
    const bool valid = checker.isStateValid(q);
    world->setQpos("panda", Eigen::Map<const Eigen::VectorXd>(q.data(), 7));
    const bool world_free = world->checkCollision(coal::CollisionRequest(), "panda", {}).empty();
    EXPECT_EQ(valid, world_free) << "state " << k;
    colliding += valid ? 0 : 1;
  }
  EXPECT_GT(colliding, 20);
  EXPECT_LT(colliding, 180);
}

TEST(CoalValidityChecker, PandaMotionsCalledValidAreFreeWhenSampledDensely) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(makePanda(), true);
  addBox(*world, nullptr, "shelf", Eigen::Vector3d(0.4, 0.8, 0.01),
         Eigen::Vector3d(0.55, 0.0, 0.45));
  addBox(*world, nullptr, "rod", Eigen::Vector3d(0.005, 0.005, 1.0),
         Eigen::Vector3d(0.35, -0.3, 0.5));
  addBox(*world, nullptr, "wall", Eigen::Vector3d(0.8, 0.005, 0.8), Eigen::Vector3d(0.0, 0.5, 0.4));
  CoalValidityChecker checker(world, "panda");
  const auto& limits =
      world->getArticulation("panda")->getPinocchioModel()->getJointsPositionLimits(true);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> delta(-0.5, 0.5);
  std::uniform_int_distribution<int> joint(0, 6);
  int valid = 0;
  for (int k = 0; k < 120; ++k) {
    State from(7), to(7);
    for (std::size_t j = 0; j < 7; ++j) {
      std::uniform_real_distribution<double> u(limits[j](0, 0), limits[j](0, 1));
      from[j] = u(rng);
    }
    // Half the motions turn one joint, as most primitives do; the rest all.
    to = from;
    const int single = k % 2 == 0 ? joint(rng) : -1;
    for (std::size_t j = 0; j < 7; ++j) {
      if (single >= 0 && static_cast<int>(j) != single) continue;
      to[j] = std::clamp(from[j] + delta(rng), limits[j](0, 0), limits[j](0, 1));
    }
    if (!checker.isMotionValid(from, to)) continue;
    ++valid;
    EXPECT_TRUE(denselyFree(*world, "panda", {}, from, to, 2e-3)) << "motion " << k;
  }
  EXPECT_GT(valid, 30);
}

// A checker keeps what it learnt of each pair from one test to the next
// (where GJK ended); its answers must be those of a checker that starts
// afresh, also after the scene changed under it.
TEST(CoalValidityChecker, AnswersDoNotDependOnWhatWasCheckedBefore) {
  auto world = std::make_shared<PlanningWorld>();
  world->addArticulation(makePanda(), true);
  addBox(*world, nullptr, "shelf", Eigen::Vector3d(0.4, 0.8, 0.01),
         Eigen::Vector3d(0.5, 0.0, 0.4));
  world->addCylinder("can", 0.03, 0.12, at(0.45, 0.1, 0.47));
  world->addSphere("ball", 0.05, at(0.3, -0.3, 0.6));
  CoalValidityChecker kept(world, "panda");
  const auto& limits =
      world->getArticulation("panda")->getPinocchioModel()->getJointsPositionLimits(true);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> delta(-0.3, 0.3);
  int valid = 0, invalid = 0;
  for (int k = 0; k < 160; ++k) {
    if (k == 80) {
      // Same names, other shapes: what was learnt of the old ones must go.
      world->removeObject("can");
      world->addBox("can", Eigen::Vector3d(0.06, 0.06, 0.12), at(0.45, 0.1, 0.47));
      world->removeObject("ball");
      world->addCylinder("ball", 0.05, 0.3, at(0.3, -0.3, 0.6));
    }
    State from(7), to(7);
    for (std::size_t j = 0; j < 7; ++j) {
      std::uniform_real_distribution<double> u(limits[j](0, 0), limits[j](0, 1));
      from[j] = u(rng);
      to[j] = std::clamp(from[j] + delta(rng), limits[j](0, 0), limits[j](0, 1));
    }
    CoalValidityChecker fresh(world, "panda");
    const bool answer = kept.isMotionValid(from, to);
    EXPECT_EQ(answer, fresh.isMotionValid(from, to)) << "motion " << k;
    EXPECT_EQ(kept.isStateValid(to), CoalValidityChecker(world, "panda").isStateValid(to))
        << "state " << k;
    (answer ? valid : invalid) += 1;
  }
  EXPECT_GT(valid, 20);
  EXPECT_GT(invalid, 20);
}

TEST(CoalValidityChecker, AttachedBodiesAndMatrixEditsAreFollowed) {
  ArmScene scene;
  // A wall beyond the arm's reach but within reach of a carried rod.
  addRadialWall(*scene.world, "wall", 0.05, 0.005, 0.95, 1.1);
  CoalValidityChecker checker(scene.world, "arm");
  const State a{0.0, 0.0, 0.0}, b{0.1, 0.0, 0.0};
  EXPECT_TRUE(checker.isMotionValid(a, b));
  const int ee = static_cast<int>(
      scene.world->getArticulation("arm")->getPinocchioModel()->getLinkIndex("arm_ee"));
  scene.world->attachBox(Eigen::Vector3d(0.3, 0.01, 0.01), "arm", ee, at(0.15, 0.0, 0.0));
  EXPECT_TRUE(checker.isStateValid(a));
  EXPECT_TRUE(checker.isStateValid(b));
  EXPECT_FALSE(checker.isMotionValid(a, b));
  const std::string rod = "arm_" + std::to_string(ee) + "_box";
  ASSERT_TRUE(scene.world->isObjectAttached(rod));
  scene.world->setAllowedCollision(rod, "wall", true);
  EXPECT_TRUE(checker.isMotionValid(a, b));
  scene.world->setAllowedCollision(rod, "wall", false);
  EXPECT_FALSE(checker.isMotionValid(a, b));
  scene.world->detachObject(rod, true);
  EXPECT_TRUE(checker.isMotionValid(a, b));
}

// A square rod mesh `length` long along x from the origin, 1 cm thick.
std::shared_ptr<coal::BVHModel<coal::OBBRSS>> rodMesh(double length) {
  auto mesh = std::make_shared<coal::BVHModel<coal::OBBRSS>>();
  std::vector<coal::Vec3s> points;
  for (const double x : {0.0, length})
    for (const double y : {-0.005, 0.005})
      for (const double z : {-0.005, 0.005}) points.emplace_back(x, y, z);
  // Corner k has bits (x, y, z); two triangles per face.
  const std::vector<coal::Triangle> faces{{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                          {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                          {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  mesh->beginModel();
  mesh->addSubModel(points, faces);
  mesh->endModel();
  mesh->computeLocalAABB();
  return mesh;
}

// Hulls are made when a pair first needs one: a carried mesh replaced under
// the same name, after the checker measured the one before 1 cm from the
// wall, is measured by its own hull (the arm's tip is 0.7 m out).
TEST(CoalValidityChecker, ACarriedMeshReplacedUnderItsNameIsMeasuredByItsOwnHull) {
  ArmScene scene;
  addRadialWall(*scene.world, "wall", 0.05, 0.005, 0.95, 1.1);
  CoalValidityChecker checker(scene.world, "arm");
  const int ee = static_cast<int>(
      scene.world->getArticulation("arm")->getPinocchioModel()->getLinkIndex("arm_ee"));
  const State a{0.0, 0.0, 0.0}, b{0.1, 0.0, 0.0}, at_wall{0.05, 0.0, 0.0};
  scene.world->attachObject("rod", rodMesh(0.24), "arm", ee, at(0.0, 0.0, 0.0));
  EXPECT_TRUE(checker.isMotionValid(a, b));
  EXPECT_TRUE(checker.isStateValid(at_wall));
  scene.world->attachObject("rod", rodMesh(0.3), "arm", ee, at(0.0, 0.0, 0.0));
  EXPECT_FALSE(checker.isStateValid(at_wall));
  EXPECT_FALSE(checker.isMotionValid(a, b));
  ASSERT_TRUE(checker.findContact(at_wall).has_value());
  EXPECT_EQ(checker.findContact(at_wall)->first, "rod");
}

// A plan's stop condition ends a motion check that needs refining near
// contact: reached, the check refuses at once (no piece split) what it
// would otherwise certify; a live one, or none, leaves the answer whole.
TEST(CoalValidityChecker, AReachedStopConditionRefusesAMotionWithoutRefiningIt) {
  ArmScene scene;
  addRadialWall(*scene.world, "wall1", 0.7, 0.004, 0.3, 0.8);
  addRadialWall(*scene.world, "wall2", -1.2, 0.01, 0.5, 0.9);
  scene.world->addSphere("ball", 0.03, at(0.2, -0.62, 0.5));
  CoalValidityChecker checker(scene.world, "arm");
  // A valid motion that is certified only after splitting pieces.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> shoulder(-kPi, kPi), elbow(-1.0, 1.0), slide(0.0, 0.1);
  std::uniform_real_distribution<double> delta(-0.6, 0.6);
  State from, to;
  for (int k = 0; k < 2000; ++k) {
    from = {shoulder(rng), elbow(rng), slide(rng)};
    to = {std::clamp(from[0] + delta(rng), -kPi, kPi), std::clamp(from[1] + delta(rng), -1.0, 1.0),
          slide(rng)};
    checker.resetCounters();
    if (checker.isMotionValid(from, to) && checker.counters().refinements > 0) break;
  }
  ASSERT_GT(checker.counters().refinements, 0u);

  using Clock = qel::StopCondition::Clock;
  const auto stop = [](bool stopped, Clock::time_point deadline) {
    qel::StopCondition c;
    if (stopped) c.token.requestStop();
    c.deadline = deadline;
    return c;
  };
  const struct {
    const char* what;
    std::optional<qel::StopCondition> stop;
    bool valid;
  } cases[] = {
      {"no stop condition", std::nullopt, true},
      {"a live token and a far deadline", stop(false, Clock::now() + std::chrono::hours(1)), true},
      {"a stopped token", stop(true, Clock::time_point::max()), false},
      {"a deadline passed", stop(false, Clock::now() - std::chrono::seconds(1)), false},
  };
  for (const auto& c : cases) {
    checker.setStopCondition(c.stop);
    checker.resetCounters();
    EXPECT_EQ(checker.isMotionValid(from, to), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(checker.counters().refinements, 0u) << c.what;
    }
  }
  // Cleared, the check is whole again.
  checker.setStopCondition(std::nullopt);
  EXPECT_TRUE(checker.isMotionValid(from, to));
}

}  // namespace
}  // namespace qel_aspace_test
