/*
 * Exercises the facade's scene handling: objects added, moved, replaced, detached and removed must
 * leave the planning world, the voxelization records and the occupancy grid agreeing with each
 * other. Each test builds its own facade, and the object tests judge the grid mainly by its count
 * of occupied voxels, in places against a count made by voxelizing the same box straight into a
 * fresh grid. Attachments are made directly on the planning world, because what is under test is
 * how the facade cleans up afterwards. The last tests add articulations and check name clashes,
 * refusals and the growth of the grid for a planned mobile base.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "grid/geometry/shape_voxelizers.h"
#include "grid/occupancy_grid.h"
#include "planner_interface/planner_interface.h"
#include "planner_interface_fixtures.h"
#include "world/planning_world.h"

namespace qel_pi_test {
namespace {

using qel::PlannerInterface;

// The cells a shape's points occupy in a fresh grid of the configuration.
std::size_t cellsOfBox(const dova::GridConfig& c, const Eigen::Vector3d& size,
                       const qel::Pose<double>& pose) {
  dova::OccupancyGrid grid(c.size_x, c.size_y, c.size_z, c.resolution, c.origin_x, c.origin_y,
                           c.origin_z, c.max_distance, c.ref_counted);
  std::vector<Eigen::Vector3d> points;
  // Sampling uses the configuration's own resolution, so the expected count stays right when a
  // test changes the spacing. The result is read back from the grid and not from points.size(),
  // because several sample points may fall into one cell.
  dova::geometry::VoxelizeBox(size.x(), size.y(), size.z(), pose.toIsometry(), c.resolution,
                              Eigen::Vector3d::Zero(), points, false);
  grid.addPointsToField(points);
  return grid.getOccupiedVoxelCount();
}

TEST(PlannerInterfaceSceneTest, SetGridRevoxelisesObjectsAndLeavesOldGridsStale) {
  PlannerInterface pi(smallGrid());
  const Eigen::Vector3d size(0.3, 0.2, 0.4);
  pi.addBox("box", size, at(0.2, 0.1, 0.4));
  // Held across setGrid, since the last check reads the replaced grid again.
  const auto old_grid = pi.getOccupancyGrid();
  const std::size_t old_cells = old_grid->getOccupiedVoxelCount();
  EXPECT_EQ(old_cells, cellsOfBox(smallGrid(), size, at(0.2, 0.1, 0.4)));

  dova::GridConfig finer = smallGrid();
  // Half the 0.05 m spacing of the small grid. By volume alone the box goes from 6 x 4 x 8 = 192
  // cells to 12 x 8 x 16 = 1536, so a grid filled with the old sample points could not match the
  // expected count.
  finer.resolution = 0.025;
  pi.setGrid(finer);
  EXPECT_NE(pi.getOccupancyGrid(), old_grid);
  EXPECT_EQ(pi.getGridConfig().resolution, 0.025);
  EXPECT_EQ(pi.getOccupancyGrid()->getOccupiedVoxelCount(),
            cellsOfBox(finer, size, at(0.2, 0.1, 0.4)));
  // Reaching zero needs the object's record to have been renewed along with the grid: points
  // sampled at the old spacing would free only some of the finer cells.
  pi.removeObject("box");
  EXPECT_EQ(pi.getOccupancyGrid()->getOccupiedVoxelCount(), 0u);
  EXPECT_EQ(old_grid->getOccupiedVoxelCount(), old_cells);  // stale, not cleared
}

TEST(PlannerInterfaceSceneTest, MovingAnObjectSwapsOnlyItsOwnCells) {
  // Both modes start with two boxes on the same N cells. Moving "b" away frees its old cells and
  // fills N new ones. With counts "a" still holds the old ones, which gives 2N; without counts
  // they are gone, which leaves N.
  for (const bool ref_counted : {true, false}) {
    SCOPED_TRACE(ref_counted);
    dova::GridConfig c = smallGrid();
    c.ref_counted = ref_counted;
    PlannerInterface pi(c);
    pi.addBox("a", {0.3, 0.3, 0.3}, at(0.0, 0.0, 0.5));
    pi.addBox("b", {0.3, 0.3, 0.3}, at(0.0, 0.0, 0.5));  // shares every cell of "a"
    const std::size_t cells = pi.getOccupancyGrid()->getOccupiedVoxelCount();
    // The shift of 0.5 m is ten whole cells of 0.05 m, so the box covers as many cells as before,
    // and it is longer than the 0.3 m side, so the new place does not overlap the old.
    pi.updateObjectPose("b", at(0.5, 0.5, 0.5));
    const std::size_t after = pi.getOccupancyGrid()->getOccupiedVoxelCount();
    if (ref_counted) {
      EXPECT_EQ(after, 2 * cells);  // "a" keeps the shared cells
    } else {
      EXPECT_EQ(after, cells);  // without counts the shared cells are freed too
    }
  }
  PlannerInterface pi(smallGrid());
  pi.addSphere("ball", 0.1, at(0.0, 0.0, 0.5));
  std::vector<Eigen::Vector3d> near;
  pi.updateObjectPose("ball", at(0.5, 0.0, 0.5));
  // The range of 0.08 lies inside the ball's radius of 0.1, so cells left behind at the old centre
  // would be found. The second query uses 0.15 at the new centre, wide enough to take in the whole
  // ball.
  pi.getOccupancyGrid()->getOccupiedVoxels(0.0, 0.0, 0.5, 0.08, near);
  EXPECT_TRUE(near.empty());
  pi.getOccupancyGrid()->getOccupiedVoxels(0.5, 0.0, 0.5, 0.15, near);
  EXPECT_FALSE(near.empty());
  // An unknown name raises runtime_error here, while removeObject raises out_of_range for the same
  // mistake.
  EXPECT_THROW(pi.updateObjectPose("nothing", at(0, 0, 0)), std::runtime_error);
}

TEST(PlannerInterfaceSceneTest, PointCloudMovesFromItsOriginalPoints) {
  PlannerInterface pi(smallGrid());
  Eigen::Matrix<double, Eigen::Dynamic, 3> points(2, 3);
  // The comma initializer fills row by row, giving the points (0, 0, 0.5) and (0.3, 0, 0.5).
  points << 0.0, 0.0, 0.5, 0.3, 0.0, 0.5;
  pi.addPointCloud("cloud", points, 0.01);
  pi.updateObjectPose("cloud", at(0.1, 0.0, 0.0));
  // The second pose replaces the first instead of adding to it. The first point ends at (0, 0.2,
  // 0.5); had the moves accumulated, it would be at (0.1, 0.2, 0.5).
  pi.updateObjectPose("cloud", at(0.0, 0.2, 0.0));
  const auto& record = *pi.getObjectVoxelizations().at("cloud");
  // A fatal assertion, because the next lines index both points.
  ASSERT_EQ(record.points.size(), 2u);
  EXPECT_TRUE(record.points[0].isApprox(Eigen::Vector3d(0.0, 0.2, 0.5)));
  EXPECT_TRUE(record.points[1].isApprox(Eigen::Vector3d(0.3, 0.2, 0.5)));
  // The points are 0.3 m apart, so they cannot share a 0.05 m cell, and a count of two also shows
  // that the cells of the earlier poses were freed.
  EXPECT_EQ(pi.getOccupancyGrid()->getOccupiedVoxelCount(), 2u);
}

// Replacing an object under its name takes the old object's cells out; a
// mesh with bad triangles is refused before anything changes.
TEST(PlannerInterfaceSceneTest, ReplacingAnObjectLeavesNoGhostAndBadMeshesChangeNothing) {
  PlannerInterface pi(smallGrid());
  pi.addBox("obstacle", {0.2, 0.2, 0.2}, at(-0.5, -0.5, 0.3));
  pi.addSphere("obstacle", 0.1, at(0.5, 0.5, 0.5));
  std::vector<Eigen::Vector3d> ghost;
  // The box's corners lie about 0.173 m from its centre, so a range of 0.2 covers the old box,
  // while the new sphere is more than a metre away.
  pi.getOccupancyGrid()->getOccupiedVoxels(-0.5, -0.5, 0.3, 0.2, ghost);
  EXPECT_TRUE(ghost.empty());
  // One removal must empty the whole grid, which would also expose leftovers outside the range
  // searched above.
  pi.removeObject("obstacle");
  EXPECT_EQ(pi.getOccupancyGrid()->getOccupiedVoxelCount(), 0u);

  const std::vector<Eigen::Vector3d> vertices = {
      {0, 0, 0.3}, {0.2, 0, 0.3}, {0, 0.2, 0.3}, {0, 0, 0.5}};
  // In order: an index past the four vertices, a negative index, a triangle with two corners, and
  // a good triangle followed by one with a single corner. The last shows that checking only the
  // first triangle is not enough.
  const std::vector<std::vector<std::vector<int>>> bad = {
      {{0, 1, 4}}, {{0, -1, 2}}, {{0, 1}}, {{0, 1, 2}, {3}}};
  for (const auto& triangles : bad) {
    EXPECT_THROW(
        pi.addMeshFromVerticesTriangles("mesh", vertices, triangles, {1, 1, 1}, at(0, 0, 0)),
        std::invalid_argument);
    // World and grid are both checked, since a mesh refused halfway could have entered one and not
    // the other.
    EXPECT_FALSE(pi.getPlanningWorld()->hasObject("mesh"));
    EXPECT_EQ(pi.getOccupancyGrid()->getOccupiedVoxelCount(), 0u);
  }
  // The same vertices with valid faces form a closed tetrahedron, so the refusals above came from
  // the triangles alone.
  pi.addMeshFromVerticesTriangles("mesh", vertices, {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}},
                                  {1, 1, 1}, at(0, 0, 0));
  EXPECT_GT(pi.getOccupancyGrid()->getOccupiedVoxelCount(), 0u);
}

TEST(PlannerInterfaceSceneTest, RemoveObjectChecksItsRecordBeforeTheWorld) {
  PlannerInterface pi(smallGrid());
  // An object put into the world behind the facade's back has no record.
  pi.getPlanningWorld()->addBox("raw", {0.1, 0.1, 0.1}, at(0, 0, 0.5));
  // EXPECT_THROW would check only the type; catching the exception lets the test compare its
  // message. ADD_FAILURE reports the case where nothing is thrown.
  try {
    pi.removeObject("raw");
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "removeObject: there is no object named 'raw'.");
  }
  // Still present, so the missing record stopped the call before it touched the world.
  EXPECT_TRUE(pi.getPlanningWorld()->hasObject("raw"));
  EXPECT_THROW(pi.removeObject("never"), std::out_of_range);
}

TEST(PlannerInterfaceSceneTest, DetachingWithRemovalTakesTheVoxelsOut) {
  auto pi = makeArmInterface();
  pi->addBox("held", {0.05, 0.05, 0.05}, at(0.0, 0.0, 0.9));
  // A second object that stays free shows that removal with detachment takes out only the attached
  // one.
  pi->addBox("kept", {0.05, 0.05, 0.05}, at(0.5, 0.0, 0.9));
  const std::size_t kept_cells = cellsOfBox(smallGrid(), {0.05, 0.05, 0.05}, at(0.5, 0.0, 0.9));
  const int ee = static_cast<int>(pi->getLinkIndex("arm", "ee"));
  pi->getPlanningWorld()->attachObject("held", "arm", ee);
  EXPECT_TRUE(pi->detachObject("held", true));
  EXPECT_FALSE(pi->getPlanningWorld()->hasObject("held"));
  EXPECT_EQ(pi->getObjectVoxelizations().count("held"), 0u);
  EXPECT_EQ(pi->getOccupancyGrid()->getOccupiedVoxelCount(), kept_cells);

  pi->getPlanningWorld()->attachObject("kept", "arm", ee);
  // Passing false releases the object but keeps its cells.
  EXPECT_TRUE(pi->detachAllObjects(false));  // detached, still an obstacle
  EXPECT_EQ(pi->getOccupancyGrid()->getOccupiedVoxelCount(), kept_cells);
  // Attached once more, because the call above has already released it and the next one needs
  // something to detach.
  pi->getPlanningWorld()->attachObject("kept", "arm", ee);
  EXPECT_TRUE(pi->detachAllObjects(true));
  EXPECT_EQ(pi->getOccupancyGrid()->getOccupiedVoxelCount(), 0u);
  EXPECT_TRUE(pi->getObjectVoxelizations().empty());
}

TEST(PlannerInterfaceSceneTest, ResetEmptiesTheSceneAndDropsThePlanner) {
  auto pi = makeArmInterface();
  pi->addBox("box", {0.1, 0.1, 0.1}, at(0.5, 0.5, 0.5));
  pi->addSphere("ball", 0.05, at(0.0, 0.0, 0.9));
  pi->getPlanningWorld()->attachObject("ball", "arm",
                                       static_cast<int>(pi->getLinkIndex("arm", "ee")));
  // Gives reset a planner, a cache and an active backend to drop; without this the checks for null
  // and "none" would pass on a facade that never had them.
  makeQuietly(*pi, {"arm"}, armContext("Astar"));
  const auto grid = pi->getOccupancyGrid();
  pi->reset(false);
  EXPECT_EQ(pi->getPlanner(), nullptr);
  EXPECT_EQ(pi->getSingleAgentCache(), nullptr);
  EXPECT_EQ(pi->getActiveValidityBackend(), "none");
  EXPECT_TRUE(pi->getPlanningWorld()->getObjectNames().empty());
  EXPECT_FALSE(pi->getPlanningWorld()->isObjectAttached("ball"));
  EXPECT_TRUE(pi->getPlanningWorld()->hasArticulation("arm"));
  // The grid is emptied in place: holders of the earlier pointer see the cleared grid, not a stale
  // copy as after setGrid.
  EXPECT_EQ(pi->getOccupancyGrid(), grid);
  EXPECT_EQ(grid->getOccupiedVoxelCount(), 0u);
  EXPECT_EQ(pi->getGridConfig().resolution, 0.05);
  EXPECT_THROW(pi->Plan({0, 0, 0}, {}), std::runtime_error);
  // The flag decides about the articulations: "arm" survived the call with false and goes with
  // this one.
  pi->reset(true);
  EXPECT_TRUE(pi->getPlanningWorld()->getArticulationNames().empty());
}

TEST(PlannerInterfaceSceneTest, ArticulationNamesAndEndEffectors) {
  PlannerInterface pi(smallGrid());
  try {
    pi.addArticulation("arm", std::vector<std::string>{}, dataPath("pi_arm.urdf"), "", {}, {},
                       Eigen::Vector3d::Zero(), true, {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "addArticulation: at least one end effector is required to define the move group "
              "for articulation 'arm'");
  }
  EXPECT_TRUE(pi.getPlanningWorld()->getArticulationNames().empty());
  const auto add = [&] {
    return pi.addArticulation("arm", "ee", dataPath("pi_arm.urdf"), "", {}, {},
                              Eigen::Vector3d::Zero(), true, {});
  };
  // A taken name is not refused but given a number, so the second call returns "arm1". Callers
  // must go on with the returned name, not the one they asked for.
  EXPECT_EQ(add(), "arm");
  EXPECT_EQ(add(), "arm1");
  EXPECT_THROW(pi.setBasePose("ghost", at(0, 0, 0)), std::runtime_error);
}

TEST(PlannerInterfaceSceneTest, PlannedMobileBaseGrowsTheGridOnce) {
  PlannerInterface pi;
  const auto original = pi.getOccupancyGrid();
  pi.addArticulation("cart", "ee", dataPath("pi_mobile.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                     false, {});
  EXPECT_EQ(pi.getOccupancyGrid(), original);  // unplanned: left alone

  // Capturing starts only now, so the output compared below comes from the planned robot alone.
  testing::internal::CaptureStdout();
  pi.addArticulation("robot", "ee", dataPath("pi_mobile.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                     true, {});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\33[33m[KOVA]: 'robot' has a mobile base; growing the occupancy grid to 7 x 7 x 2.5 m "
            "at 0.05 m (origin -3.5, -3.5, 0). Construct the PlannerInterface with a GridConfig, "
            "or call setGrid(), to choose it yourself.\33[0m\n");
  // The grid is centred on the origin, from -3.5 to 3.5 in x and y. Growth also coarsens the
  // default 0.02 m spacing to 0.05, which makes 140 x 140 x 50 = 980,000 cells; at 0.02 it would
  // be 350 x 350 x 125, over 15 million.
  const dova::GridConfig& c = pi.getGridConfig();
  EXPECT_DOUBLE_EQ(c.origin_x, -3.5);
  EXPECT_DOUBLE_EQ(c.origin_y, -3.5);
  EXPECT_DOUBLE_EQ(c.origin_z, 0.0);
  EXPECT_DOUBLE_EQ(c.size_x, 7.0);
  EXPECT_DOUBLE_EQ(c.size_y, 7.0);
  EXPECT_DOUBLE_EQ(c.size_z, 2.5);
  EXPECT_DOUBLE_EQ(c.resolution, 0.05);
  EXPECT_NE(pi.getOccupancyGrid(), original);

  // Covered now: a second one does not grow it again.
  testing::internal::CaptureStdout();
  pi.addArticulation("robot", "ee", dataPath("pi_mobile.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                     true, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PlannerInterfaceSceneTest, GrowthKeepsACoarseResolutionAndRefusesHugeGrids) {
  dova::GridConfig coarse;
  // Coarser than the 0.05 m that growth picks for the default grid, so growth must leave it alone
  // and not refine it.
  coarse.resolution = 0.1;
  PlannerInterface pi(coarse);
  testing::internal::CaptureStdout();
  pi.addArticulation("robot", "ee", dataPath("pi_mobile.urdf"), "", {}, {}, Eigen::Vector3d::Zero(),
                     true, {});
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(pi.getGridConfig().resolution, 0.1);

  // Base joints over +-1e6 m would need trillions of cells.
  PlannerInterface wide(smallGrid());
  const auto grid = wide.getOccupancyGrid();
  try {
    wide.addArticulation("far", "ee", dataPath("pi_mobile_wide.urdf"), "", {}, {},
                         Eigen::Vector3d::Zero(), true, {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the mobile base of 'far' would need an occupancy grid"),
              std::string::npos)
        << e.what();
  }
  // The refusal comes before any change: the grid is the same object, and the articulation is not
  // left registered without a grid that covers it.
  EXPECT_EQ(wide.getOccupancyGrid(), grid);
  EXPECT_EQ(wide.getGridConfig().resolution, 0.05);
  EXPECT_FALSE(wide.getPlanningWorld()->hasArticulation("far"));
}

}  // namespace
}  // namespace qel_pi_test
