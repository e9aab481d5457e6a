/*
 * Checks the robot collision model against small URDF and SRDF fixtures: which links get collision
 * objects, which pairs are checked, and how shapes follow the kinematics. Link poses come from
 * forward kinematics on the pin model and reach the shapes through updateCollisionObjects, so a
 * change of joint values shows only after that call. The expected pair lists and link indices are
 * literal and order-sensitive. Error cases compare the exception text and, where state could be
 * damaged, confirm that it stayed as it was.
 */
#include "collision/coal_model.h"

#include <cstdio>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <gtest/gtest.h>

#include "model_fixtures.h"

namespace {

using namespace qel_test;
using Pairs = std::vector<std::pair<size_t, size_t>>;

TEST(COALModel, OneObjectPerLinkWithGeometry) {
  FourLinks robot;
  const Model& m = *robot.model;
  EXPECT_EQ(m.getName(), "four_links");
  EXPECT_EQ(m.getCollisionLinkNames(),
            (std::vector<std::string>{"base", "link_a", "link_b", "link_d"}));
  ASSERT_EQ(m.getCollisionObjects().size(), 4u);
  EXPECT_EQ(m.getCollisionObjects()[2]->name, "link_b");
  EXPECT_EQ(m.getCollisionObjects()[2]->shapes.size(), 2u);
  // link_c keeps its place in the user order although it has no object.
  EXPECT_EQ(m.getUserLinkNames(),
            (std::vector<std::string>{"base", "link_a", "link_b", "link_c", "link_d"}));
  EXPECT_EQ(m.getCollisionLinkUserIndices(), (std::vector<size_t>{0, 1, 2, 4}));
  // Without an SRDF the pairs are grouped by their larger index, so {1, 2} comes before {0, 3}.
  // The numbers index the collision links, which makes 3 link_d here, although its user index is
  // 4.
  EXPECT_EQ(m.getCollisionPairs(), (Pairs{{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}));
  // The broad phase counts shapes, not links: link_b brings two and the other three objects one
  // each, giving 5.
  EXPECT_EQ(m.getBroadPhase()->size(), 5u);
}

TEST(COALModel, ObjectsStartAtTheLastForwardKinematics) {
  auto pin = loadPin("four_links.urdf");
  linkPoses(*pin, {0.5, 0, 0, 2});  // forward kinematics only
  // The model is built after the kinematics ran and gets no update call, so the poses checked
  // below must have been picked up by the constructor.
  const Model m(pin);
  const auto& link_d = *m.getCollisionObjects()[3];
  EXPECT_TRUE(link_d.pose.translation().isApprox(Eigen::Vector3d(2.5, 3, 0)));
  const auto& sphere = *m.getCollisionObjects()[2]->shapes[1];
  // The shape's world position includes its offset in the link: link_b is at (2.5, 0, 0) and the
  // sphere sits 0.5 above it. The stored shape pose below remains the bare offset.
  EXPECT_TRUE(sphere.getTranslation().isApprox(Eigen::Vector3d(2.5, 0, 0.5)));
  EXPECT_TRUE(m.getCollisionObjects()[2]->shape_poses[1].translation().isApprox(
      Eigen::Vector3d(0, 0, 0.5)));
}

TEST(COALModel, UpdateMovesEveryShape) {
  FourLinks robot;
  robot.pose({0, 0, M_PI / 2, 0});
  // joint_c turns link_d's prismatic axis from +y to -x.
  const auto& link_d = *robot.model->getCollisionObjects()[3];
  // With the joints at zero link_d is one unit along +y from link_b at x = 2. The quarter turn
  // points that unit along -x, so it lands at 2 - 1 = 1.
  EXPECT_TRUE(link_d.shapes[0]->getTranslation().isApprox(Eigen::Vector3d(1, 0, 0), 1e-12));
  // The bounding box must move with the transform, because the broad phase works on boxes and
  // would otherwise look in the old place.
  EXPECT_NEAR(link_d.shapes[0]->getAABB().center().x(), 1.0, 1e-12);

  // Four poses would match the four collision objects, but link_c needs a pose too, so the call
  // must throw. The last check of the test shows that nothing moved.
  std::vector<Pose<double>> too_few(4);
  try {
    robot.model->updateCollisionObjects(too_few);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The number of link poses does not match the number of links.");
  }
  EXPECT_TRUE(link_d.shapes[0]->getTranslation().isApprox(Eigen::Vector3d(1, 0, 0), 1e-12));
}

TEST(COALModel, SrdfPairListsAreSortedBySmallerIndex) {
  FourLinks plain(dataFile("nothing_disabled.srdf"));
  // Applying an SRDF reorders the list even when it removes nothing: {0, 3} now precedes {1, 2},
  // unlike the grouping by larger index that resetCollisionPairs restores below.
  EXPECT_EQ(plain.model->getCollisionPairs(),
            (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));

  FourLinks adjacent(dataFile("four_links.srdf"));
  EXPECT_EQ(adjacent.model->getCollisionPairs(), (Pairs{{0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  adjacent.model->resetCollisionPairs();
  EXPECT_EQ(adjacent.model->getCollisionPairs(),
            (Pairs{{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}));
}

TEST(COALModel, LinksOnOneJointAreDroppedOnlyByTheSrdfStep) {
  const Model m(loadPin("fixed_tool.urdf"));
  EXPECT_EQ(m.getCollisionLinkNames(), (std::vector<std::string>{"base", "arm", "tool"}));
  EXPECT_EQ(m.getCollisionPairs(), (Pairs{{0, 1}, {0, 2}, {1, 2}}));
  const Model filtered(loadPin("fixed_tool.urdf"), dataFile("nothing_disabled.srdf"));
  // The pair {1, 2}, arm and tool, goes although the same SRDF left the four-link robot with its
  // full list. Two links on one joint cannot move relative to each other.
  EXPECT_EQ(filtered.getCollisionPairs(), (Pairs{{0, 1}, {0, 2}}));
}

TEST(COALModel, SrdfPathChecks) {
  FourLinks robot;
  const Pairs before = robot.model->getCollisionPairs();

  testing::internal::CaptureStdout();
  robot.model->removeCollisionPairsFromSRDF("");
  // The expected message has no trailing newline, so a line-buffered stdout would not push it out
  // by itself.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No SRDF file provided!");

  // The extension test is case-sensitive, looks at the end of the path, and rejects a name without
  // a dot unless that name is itself "srdf".
  for (const std::string path : {"robot.SRDF", "robot.srdf.xml", "robot"}) {
    try {
      robot.model->removeCollisionPairsFromSRDF(path);
      FAIL() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), path + " does not have the right extension.");
    }
  }
  // "srdf" alone passes the extension test; the reader then fails on the
  // missing file and the pairs stay as they were.
  try {
    robot.model->removeCollisionPairsFromSRDF("srdf");
    FAIL() << "expected the SRDF reader to fail";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("does not have the right extension"), std::string::npos);
  }
  EXPECT_EQ(robot.model->getCollisionPairs(), before);
}

TEST(COALModel, LinkOrderMustCoverEveryCollisionLink) {
  FourLinks robot;
  try {
    robot.model->setLinkOrder({"link_d", "link_b", "base"});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The names does not contain link link_a");
  }
  robot.model->setLinkOrder({"link_d", "link_c", "link_b", "link_a", "base"});
  // The result is in collision link order, not in the order passed in: base is at place 4, link_a
  // at 3, link_b at 2 and link_d at 0.
  EXPECT_EQ(robot.model->getCollisionLinkUserIndices(), (std::vector<size_t>{4, 3, 2, 0}));

  auto pin = loadPin("four_links.urdf");
  Model verbose(pin, "", true);
  testing::internal::CaptureStdout();
  // link_c may be left out because it has no geometry. The verbose model prints one line per
  // collision link, and capture starts after construction so that only this call's output is
  // compared.
  verbose.setLinkOrder({"base", "link_a", "link_b", "link_d"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "base base\nlink_a link_a\nlink_b link_b\nlink_d link_d\n");
}

TEST(COALModel, PrintsCheckedPairs) {
  const Model m(loadPin("fixed_tool.urdf"));
  testing::internal::CaptureStdout();
  m.printCollisionPairs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "base arm\nbase tool\narm tool\n");
}

TEST(COALModel, RobotWithoutGeometryHasNothingToCheck) {
  auto pin = loadPin("no_geometry.urdf");
  const auto model = std::make_shared<Model>(pin);
  const auto acm = std::make_shared<AllowedCollisionMatrix>();
  EXPECT_TRUE(model->getCollisionObjects().empty());
  EXPECT_TRUE(model->getCollisionPairs().empty());
  model->updateCollisionObjects(linkPoses(*pin, {0}));
  EXPECT_FALSE(model->isStateColliding(acm));
  EXPECT_TRUE(model->checkCollisionWith(boxes("box", {{0, 0, 0}}), {}, acm).empty());
  // With no pair to measure, the distance is the largest double, which any real distance would
  // undercut when a caller takes a minimum.
  EXPECT_EQ(model->distanceToSelfCollision(acm), std::numeric_limits<double>::max());
  EXPECT_EQ(model->distanceToCollisionWith(boxes("box", {{0, 0, 0}}), acm),
            std::numeric_limits<double>::max());
}

TEST(COALModel, CopyMovesOnItsOwn) {
  FourLinks robot;
  // The copy gets its own pin model, so running kinematics for one robot cannot disturb the other.
  auto pin_copy = std::make_shared<qel::pin::PinModel>(*robot.pin);
  const auto copy = std::make_shared<Model>(*robot.model, pin_copy);
  EXPECT_EQ(copy->getCollisionPairs(), robot.model->getCollisionPairs());
  EXPECT_EQ(copy->getBroadPhase()->size(), 5u);
  EXPECT_NE(copy->getBroadPhase(), robot.model->getBroadPhase());

  copy->updateCollisionObjects(linkPoses(*pin_copy, {-1, 0, 0, 0}));
  // link_a rests at x = 1 and its joint value of -1 brings it to the origin, where the copy
  // reports a self collision. The source keeps x = 1 and stays free.
  EXPECT_TRUE(copy->getCollisionObjects()[1]->shapes[0]->getTranslation().isZero());
  EXPECT_EQ(robot.model->getCollisionObjects()[1]->shapes[0]->getTranslation().x(), 1.0);
  EXPECT_TRUE(copy->isStateColliding(robot.acm));
  EXPECT_FALSE(robot.model->isStateColliding(robot.acm));
  // The copy's broad phase follows the copy's shapes.
  EXPECT_EQ(copy->checkCollisionWith(boxes("box", {{0, 0, 0}}), {}, robot.acm).size(), 1u);
  EXPECT_EQ(robot.model->checkCollisionWith(boxes("box", {{1, 0, 0}}), {}, robot.acm).size(), 1u);
}

}  // namespace
