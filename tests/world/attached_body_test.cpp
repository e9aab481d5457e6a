/*
 * Tests how an attached body ties a collision object to one link of an articulation. The fixture
 * builds an arm and a free box; constructing the body places the box at link pose times offset,
 * and later joint moves reach the box after a call to updatePose(). The tests hold the same box
 * pointer as the body, so they read its pose and shapes directly to see what the body did.
 */
#include "world/attached_body.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <coal/collision_object.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "articulation_test_support.h"
#include "kinematics/pin_model.h"

namespace qel {
namespace {

using Object = collision_detection::coal::COALObject<double>;

Eigen::Isometry3d shapeTransform(const ::coal::CollisionObject& shape) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = shape.getRotation();
  t.translation() = shape.getTranslation();
  return t;
}

class AttachedBodyTest : public testing::Test {
 protected:
  AttachedBodyTest()
      : art(std::make_shared<Articulation>(test::kArmUrdf, test::kArmSrdf, "arm", test::kGravity)) {
    art->setMoveGroup("hand");
    hand = art->getPinocchioModel()->getLinkIndex("arm_hand", true);
    auto shape =
        std::make_shared<::coal::CollisionObject>(std::make_shared<::coal::Box>(0.1, 0.1, 0.1));
    // The shape gets its own offset and a 0.3 rad tilt inside the object, so a refresh that
    // ignored the shape pose would show up.
    const Pose<double> shape_pose(Eigen::Vector3d(0, 0, 0.05), Eigen::Quaterniond(Eigen::AngleAxisd(
                                                                   0.3, Eigen::Vector3d::UnitX())));
    object = std::make_shared<Object>(
        "box", Pose<double>(Eigen::Vector3d(0.3, 0.2, 0.9), Eigen::Quaterniond::Identity()),
        std::vector<Object::CollisionObjectPtr>{shape}, std::vector<Pose<double>>{shape_pose});
  }

  // Compares where each collision shape really is with object pose times shape pose; updating
  // object->pose alone would fail here.
  void expectShapesFollow() const {
    for (size_t i = 0; i < object->shapes.size(); ++i) {
      EXPECT_TRUE(
          shapeTransform(*object->shapes[i]).isApprox(object->pose * object->shape_poses[i]))
          << i;
    }
  }

  std::shared_ptr<Articulation> art;
  int hand = -1;
  std::shared_ptr<Object> object;
};

TEST_F(AttachedBodyTest, IdentityPoseOnTranslatedBaseIsTheEndEffectorPose) {
  // A base away from the origin tells a world pose from one relative to the base.
  art->setBasePose(Pose<double>(Eigen::Vector3d(1, 0, 0), Eigen::Quaterniond::Identity()));
  art->setQpos(Eigen::VectorXd::Constant(7, 0.25));
  AttachedBody body("box", object, art, hand, Pose<double>(), {"arm_hand"});
  const Eigen::Isometry3d ee = art->getCurrEEPose();
  EXPECT_TRUE(body.getAttachedLinkGlobalPose().isApprox(ee));
  EXPECT_TRUE(body.getGlobalPose().isApprox(ee));
  EXPECT_TRUE(object->pose.isApprox(ee));
  expectShapesFollow();

  EXPECT_EQ(body.getName(), "box");
  EXPECT_EQ(body.getObject(), object);
  EXPECT_EQ(body.getAttachedArticulation(), art);
  EXPECT_EQ(body.getAttachedLinkId(), hand);
  EXPECT_EQ(body.getTouchLinks(), (std::vector<std::string>{"arm_hand"}));
  EXPECT_TRUE(body.getPose().isApprox(Eigen::Isometry3d::Identity()));
}

TEST_F(AttachedBodyTest, ObjectAttachedWhereItStandsFollowsTheLink) {
  const Eigen::Isometry3d start = object->pose;
  const Eigen::Isometry3d link = art->getCurrEEPose();
  AttachedBody body("box", object, art, hand, Pose<double>(link.inverse() * start), {});
  EXPECT_TRUE(object->pose.isApprox(start));

  // Seven values, to match what setQpos() is given for this move group.
  const Eigen::VectorXd zero = art->getCurrQpos().head(7);
  art->setQpos(Eigen::VectorXd::Constant(7, 0.5));
  // The object follows only at the next refresh.
  EXPECT_TRUE(object->pose.isApprox(start));
  body.updatePose();
  EXPECT_FALSE(object->pose.isApprox(start));
  // The arm has moved, so the check is on the pose relative to the link: it must equal the offset
  // at attach time.
  EXPECT_TRUE((art->getCurrEEPose().inverse() * object->pose).isApprox(link.inverse() * start));
  expectShapesFollow();

  art->setQpos(zero);
  body.updatePose();
  EXPECT_TRUE(object->pose.isApprox(start));
  expectShapesFollow();
}

TEST_F(AttachedBodyTest, SettersChangeOnlyTheRecord) {
  AttachedBody body("box", object, art, hand, Pose<double>(), {});
  const Eigen::Isometry3d placed = object->pose;
  Eigen::Isometry3d offset = Eigen::Isometry3d::Identity();
  offset.translation() << 0, 0, 0.1;
  body.setPose(offset);
  body.setTouchLinks({"arm_left_finger", "arm_right_finger"});
  EXPECT_TRUE(object->pose.isApprox(placed));
  EXPECT_EQ(body.getTouchLinks().size(), 2u);
  body.updatePose();
  // The first offset was identity and the link has not moved, so placed is the link pose and
  // placed * offset the new world pose.
  EXPECT_TRUE(object->pose.isApprox(placed * offset));
  EXPECT_TRUE(body.getGlobalPose().isApprox(placed * offset));
}

// Valid ids run from 0 to links - 1, so the count itself is the first id too large.
TEST_F(AttachedBodyTest, LinkIdOutsideTheUserLinksThrows) {
  const int links = static_cast<int>(art->getUserLinkNames().size());
  EXPECT_THROW(AttachedBody("box", object, art, links, Pose<double>(), {}), std::runtime_error);
  EXPECT_THROW(AttachedBody("box", object, art, -1, Pose<double>(), {}), std::runtime_error);
}

}  // namespace
}  // namespace qel
