// End to end: weighted A* with the BFS heuristic plans the Panda around a
// box over the manipulation action space, and the path is checked against
// the box with pinocchio and coal directly, not through the planning world.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>
#include "aspace_fixtures.h"
#include "search/planners/wastar.h"
#include "support/pinocchio_reference.h"

namespace qel_aspace_test {
namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// The Panda at the origin and a box in front of it. The planner sees the box
// with a safety margin: its transition checks sample a 7 degree primitive at
// the two ends only, so a motion may graze an obstacle it was planned
// against exactly.
struct PandaScene {
  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<dova::OccupancyGrid> grid =
      std::make_shared<dova::OccupancyGrid>(2.0, 2.0, 1.5, 0.05, -1.0, -1.0, 0.0, 0.2, true);
  ManipulationType type{std::string(QEL_CONFIG_DIR) + "/manip_7dof_mprim.yaml"};
  const Eigen::Vector3d box_size{0.15, 0.3, 0.5};
  const Eigen::Vector3d box_centre{0.5, 0.0, 0.25};
  const double margin = 0.03;

  PandaScene() {
    world->addArticulation(makePanda(), true);
    addBox(*world, grid.get(), "box", box_size + Eigen::Vector3d::Constant(2 * margin), box_centre);
    type.setStateDiscretization(std::vector<double>(7, kDeg));
  }
};

// Collision of the Panda's own geometry with the box, through pinocchio's
// kinematics and coal's narrow phase.
class IndependentChecker {
 public:
  IndependentChecker(const Eigen::Vector3d& box_size, const Eigen::Vector3d& box_centre)
      : box_(box_size.x(), box_size.y(), box_size.z()) {
    const std::string urdf = qel::test::pandaUrdf();
    qel::test::reference::buildModel(urdf, model_);
    qel::test::reference::buildCollisionGeometry(
        model_, urdf, std::vector<std::string>{qel::test::robotsPackageDir()}, geom_);
    data_ = pinocchio::Data(model_);
    gdata_ = pinocchio::GeometryData(geom_);
    box_pose_.setIdentity();
    box_pose_.setTranslation(box_centre);
    for (int j = 1; j <= 7; ++j) {
      const auto id = model_.getJointId("panda_joint" + std::to_string(j));
      q_index_.push_back(model_.idx_qs[id]);
    }
  }

  bool free(const State& joints) {
    Eigen::VectorXd q = Eigen::VectorXd::Zero(model_.nq);
    for (size_t i = 0; i < 7; ++i) q[q_index_[i]] = joints[i];
    qel::test::reference::geometryPlacements(model_, data_, geom_, gdata_, q);
    for (size_t g = 0; g < geom_.geometryObjects.size(); ++g) {
      const pinocchio::SE3& m = gdata_.oMg[g];
      const coal::Transform3s pose(m.rotation(), m.translation());
      coal::CollisionRequest request;
      coal::CollisionResult result;
      if (coal::collide(geom_.geometryObjects[g].geometry.get(), pose, &box_, box_pose_, request,
                        result) > 0) {
        return false;
      }
    }
    return true;
  }

 private:
  pinocchio::Model model_;
  pinocchio::Data data_;
  pinocchio::GeometryModel geom_;
  pinocchio::GeometryData gdata_;
  coal::Box box_;
  coal::Transform3s box_pose_;
  std::vector<int> q_index_;
};

TEST(ManipulationPlan, WeightedAStarTakesThePandaAroundABox) {
  PandaScene scene;
  qel::BFSHeuristic bfs(scene.grid, scene.world, "panda");
  auto space = std::make_shared<ManipulationActionSpace>(scene.world, "panda", scene.type, &bfs);

  State start{-1.0, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785};
  State goal{1.0, 0.3, 0.0, -1.8, 0.0, 2.1, 0.785};
  space->normalizeState(start);
  space->normalizeState(goal);
  IndependentChecker checker(scene.box_size, scene.box_centre);
  ASSERT_TRUE(checker.free(start));
  ASSERT_TRUE(checker.free(goal));
  // The straight joint motion sweeps the hand through the box.
  ASSERT_FALSE(space->isStateToStateValid(start, goal));

  bfs.setGoalStateValue(goal);
  bfs.setStartStateValue(start);
  qel::wAStarParams params(&bfs, 1.0);
  params.time_limit = 120.0;
  qel::wAStar planner(params);
  planner.initializePlanner(space, start, goal);
  std::vector<State> path;
  ASSERT_TRUE(planner.plan(path));
  const PlannerStats stats = planner.getStats();
  EXPECT_GT(stats.num_expanded, 0);

  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.front(), start);
  EXPECT_EQ(path.back(), goal);
  for (const State& s : path) {
    ASSERT_EQ(s.size(), 7u);
    EXPECT_TRUE(space->arm().isWithinLimits(s));
    EXPECT_TRUE(checker.free(s));
  }
  // Every motion, sampled ten times finer than the planner samples it.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    double gap = 0.0;
    for (size_t k = 0; k < 7; ++k) gap = std::max(gap, std::abs(path[i + 1][k] - path[i][k]));
    const int n = std::max(2, static_cast<int>(std::ceil(gap / 0.01)) + 1);
    for (const State& s : qel::utils::interpolateStates(path[i], path[i + 1], n)) {
      ASSERT_TRUE(checker.free(s)) << "motion " << i;
    }
  }
  // The planner's own view agrees.
  EXPECT_TRUE(space->isPathValid(path));
}

}  // namespace
}  // namespace qel_aspace_test
