/*
 * Checks how a collision object places, labels, shares and registers its shapes. Construction
 * combines the object pose with each shape pose, writes the result into the coal shape, and
 * attaches user data that leads back to the object's name. Copying shares the shapes, while
 * cloning makes new ones over the same geometry. The last test passes shapes through a broad phase
 * manager and back out.
 */
#include "collision/coal_object.h"

#include <memory>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "collision/object_user_data.h"

namespace {

using qel::Pose;
using Object = qel::collision_detection::coal::COALObject<double>;
using qel::collision_detection::coal::ObjectUserData;

std::shared_ptr<coal::CollisionObject> box() {
  return std::make_shared<coal::CollisionObject>(std::make_shared<coal::Box>(0.2, 0.2, 0.2));
}

Pose<double> at(double x, double y, double z, double yaw = 0) {
  return Pose<double>(Eigen::Vector3d(x, y, z),
                      Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())));
}

const std::string& userName(const coal::CollisionObject& shape) {
  // Coal stores user data as an untyped pointer, so this cast holds only for shapes already given
  // to an Object. That Object owns the data and must still be alive.
  return static_cast<const ObjectUserData*>(shape.getUserData())->name;
}

TEST(COALObject, PlacesShapesAtPoseTimesShapePose) {
  const auto only = box();
  const Object single("single", at(1, 2, 3, 0.3), {only}, {Pose<double>()});
  EXPECT_TRUE(only->getRotation().isApprox(single.pose.linear()));
  EXPECT_TRUE(only->getTranslation().isApprox(single.pose.translation()));
  EXPECT_EQ(userName(*only), "single");

  const auto offset = box();
  const Object turned("turned", at(1, 0, 0, M_PI / 2), {box(), offset},
                      {Pose<double>(), at(1, 0, 0)});
  // The quarter turn takes the shape offset (1, 0, 0) to (0, 1, 0), and adding the object position
  // (1, 0, 0) gives (1, 1, 0). Adding the offset without the rotation would give (2, 0, 0).
  EXPECT_TRUE(offset->getTranslation().isApprox(Eigen::Vector3d(1, 1, 0)));
  EXPECT_NEAR(offset->getAABB().center().y(), 1.0, 1e-12);  // the box was recomputed
  ASSERT_EQ(turned.shape_user_data.size(), 2u);
  // Each shape points at the user data entry with its own index.
  EXPECT_EQ(offset->getUserData(), turned.shape_user_data[1].get());

  const Object empty("empty");
  EXPECT_TRUE(empty.pose.isApprox(Eigen::Isometry3d::Identity()));
  EXPECT_TRUE(empty.shapes.empty());
}

TEST(COALObject, MismatchedShapePosesAreRejected) {
  const auto shape = box();
  try {
    Object bad("bad", Pose<double>(), {shape}, {});
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "shapes and shape_poses should have the same size");
  }
  // The size check must come before any shape is touched, so a rejected construction leaves the
  // caller's shape unlabelled.
  EXPECT_EQ(shape->getUserData(), nullptr);
}

TEST(COALObject, CopySharesShapesCloneDoesNot) {
  const auto source = std::make_shared<Object>("body", at(0, 0, 0), std::vector{box()},
                                               std::vector{Pose<double>()});
  const Object copy(*source);
  const auto clone = source->clone();
  ASSERT_EQ(clone->shapes.size(), 1u);
  EXPECT_EQ(copy.shapes[0], source->shapes[0]);
  EXPECT_NE(clone->shapes[0], source->shapes[0]);
  // The clone has its own transform but reuses the geometry, which spares a copy of large meshes.
  EXPECT_EQ(clone->shapes[0]->collisionGeometry(), source->shapes[0]->collisionGeometry());
  EXPECT_EQ(userName(*clone->shapes[0]), "body");
  // Separate user data matters for lifetime: a clone pointing at the source's entry would dangle
  // once the source is gone.
  EXPECT_NE(clone->shapes[0]->getUserData(), source->shapes[0]->getUserData());
  EXPECT_EQ(clone->shapes[0]->getAABB().center(), source->shapes[0]->getAABB().center());

  // Moving the source's shape directly exposes the sharing: the copy reads x = 5 while the clone
  // stays at 0.
  source->shapes[0]->setTranslation(Eigen::Vector3d(5, 0, 0));
  EXPECT_EQ(copy.shapes[0]->getTranslation().x(), 5.0);
  EXPECT_EQ(clone->shapes[0]->getTranslation().x(), 0.0);
}

TEST(COALObject, RegisterThenUnregisterRestoresManager) {
  auto manager = std::make_shared<coal::DynamicAABBTreeCollisionManager>();
  const Object other("other", Pose<double>(), {box()}, {Pose<double>()});
  // Registered first so that unregistering body has something to leave behind. The manager goes
  // from 1 to 4 shapes and back to 1, and the survivor must be this one.
  other.registerTo(manager);
  const Object body("body", Pose<double>(), {box(), box(), box()},
                    {Pose<double>(), at(1, 0, 0), at(2, 0, 0)});
  body.registerTo(manager);
  EXPECT_EQ(manager->size(), 4u);
  body.unregisterFrom(manager);
  ASSERT_EQ(manager->size(), 1u);
  EXPECT_EQ(manager->getObjects()[0], other.shapes[0].get());
}

}  // namespace
