// Scene objects: builders, naming, moving, removing and robot objects.

#include <cmath>
#include <functional>
#include <limits>

#include <coal/BV/OBBRSS.h>
#include <coal/BVH/BVH_model.h>
#include <coal/octree.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "collision/coal_model.h"
#include "planning_world_fixtures.h"

namespace qel_world_test {
namespace {

using qel::collision_detection::CollisionPermission;
using qel::collision_detection::coal::COALObject;
using qel::collision_detection::coal::ObjectUserData;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Returns the sole shape of an object as the given type. The reference outlives the local pointer
// because the world still owns the object, so it must not be used after that object is removed or
// replaced. EXPECT is used since gtest's ASSERT macros need a function returning void.
template <typename Shape>
const Shape& geometryOf(const PlanningWorld& world, const std::string& name) {
  const auto object = world.getObject(name);
  EXPECT_NE(object, nullptr) << name;
  EXPECT_EQ(object->shapes.size(), 1u);
  const auto* shape = dynamic_cast<const Shape*>(object->shapes[0]->collisionGeometry().get());
  EXPECT_NE(shape, nullptr) << name;
  return *shape;
}

TEST(PlanningWorldObjects, PrimitiveBuilders) {
  PlanningWorld world;
  const Pose pose(Eigen::Vector3d(1, 2, 3),
                  Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())));
  world.addBox("box", Eigen::Vector3d(1, 2, 3), pose);
  world.addSphere("ball", 0.25, at(0, 0, 1));
  world.addCylinder("can", 0.1, 1.0, at(0, 1, 0));
  EXPECT_EQ(world.sceneVersion(), 3u);

  // coal stores half extents: sizes (1, 2, 3) become (0.5, 1, 1.5), and the cylinder's length 1.0
  // becomes 0.5.
  EXPECT_TRUE(geometryOf<coal::Box>(world, "box").halfSide.isApprox(coal::Vec3s(0.5, 1, 1.5)));
  EXPECT_DOUBLE_EQ(geometryOf<coal::Sphere>(world, "ball").radius, 0.25);
  EXPECT_DOUBLE_EQ(geometryOf<coal::Cylinder>(world, "can").radius, 0.1);
  EXPECT_DOUBLE_EQ(geometryOf<coal::Cylinder>(world, "can").halfLength, 0.5);

  const auto box = world.getObject("box");
  EXPECT_EQ(box->name, "box");
  EXPECT_TRUE(box->pose.isApprox(pose.toIsometry()));
  // The shape has no offset inside its object, so the coal shape's own transform must equal the
  // object's pose.
  EXPECT_TRUE(box->shape_poses[0].isApprox(Eigen::Isometry3d::Identity()));
  EXPECT_TRUE(box->shapes[0]->getTranslation().isApprox(coal::Vec3s(1, 2, 3)));
  EXPECT_TRUE(box->shapes[0]->getRotation().isApprox(pose.toIsometry().linear()));
  // coal keeps user data as a void pointer, so the cast is unchecked and relies on ObjectUserData
  // being what was stored.
  EXPECT_EQ(static_cast<const ObjectUserData*>(box->shapes[0]->getUserData())->name, "box");

  EXPECT_TRUE(world.hasObject("ball"));
  EXPECT_FALSE(world.hasObject("nope"));
  EXPECT_EQ(world.getObject("nope"), nullptr);
  auto names = world.getObjectNames();
  // Sorted first so that the comparison doesn't depend on the order in which the world lists its
  // objects.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ball", "box", "can"}));
}

TEST(PlanningWorldObjects, SameNameReplacesSilently) {
  PlanningWorld world;
  world.addBox("thing", Eigen::Vector3d(1, 1, 1), at(0, 0, 0));
  // The rename warning of the other adders goes to stderr, so empty output shows that this path
  // replaces without a word.
  CaptureStderr();
  world.addSphere("thing", 0.1, at(0, 0, 0));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(world.getObjectNames().size(), 1u);
  // Called for its type check alone: the cast fails if the box is still stored.
  geometryOf<coal::Sphere>(world, "thing");
  // Replacing counts as one change, not as a removal plus an addition.
  EXPECT_EQ(world.sceneVersion(), 2u);
}

TEST(PlanningWorldObjects, CollisionObjectKeepsItsTransformAndGetsAFreeName) {
  PlanningWorld world;
  world.addBox("box", Eigen::Vector3d(1, 1, 1), at(0, 0, 0));
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(1.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  auto first = std::make_shared<coal::CollisionObject>(std::make_shared<coal::Sphere>(0.1),
                                                       rotation, coal::Vec3s(0.5, -1, 2));
  auto second = std::make_shared<coal::CollisionObject>(std::make_shared<coal::Sphere>(0.1));

  CaptureStderr();
  // The second call finds both box and box_1 taken and moves on to box_2. Both warnings quote the
  // requested name, not the one chosen.
  world.addObject("box", first);
  world.addObject("box", second);
  EXPECT_EQ(GetCapturedStderr(),
            "Object with name box already exists. Renaming to avoid conflict.\n"
            "Object with name box already exists. Renaming to avoid conflict.\n");
  EXPECT_EQ(world.sceneVersion(), 3u);
  const auto wrapped = world.getObject("box_1");
  ASSERT_NE(wrapped, nullptr);
  ASSERT_NE(world.getObject("box_2"), nullptr);
  EXPECT_EQ(wrapped->name, "box_1");
  EXPECT_EQ(wrapped->shapes[0], first);  // shared, not copied
  // The pose is read from the coal object's transform, so wrapping does not move the shape to the
  // origin.
  EXPECT_TRUE(wrapped->pose.translation().isApprox(Eigen::Vector3d(0.5, -1, 2)));
  EXPECT_TRUE(wrapped->pose.linear().isApprox(rotation, 1e-12));
  // The user data must carry the final name; with the requested one, a lookup from the shape would
  // lead to the wrong box.
  EXPECT_EQ(static_cast<const ObjectUserData*>(first->getUserData())->name, "box_1");
}

TEST(PlanningWorldObjects, PointCloudBecomesAnOctreeInWorldCoordinates) {
  PlanningWorld world;
  world.addBox("cloud", Eigen::Vector3d(1, 1, 1), at(5, 5, 5));
  Eigen::Matrix<double, Eigen::Dynamic, 3> points(2, 3);
  points << 1.0, 0.0, 0.5,  //
      -0.5, 0.25, 0.0;
  CaptureStderr();
  world.addPointCloud("cloud", points, 0.05);
  EXPECT_EQ(GetCapturedStderr(),
            "Object with name cloud already exists. Renaming to avoid conflict.\n");
  EXPECT_EQ(world.sceneVersion(), 2u);

  const auto& octree = geometryOf<coal::OcTree>(world, "cloud_1");
  const auto tree = octree.getTree();
  EXPECT_DOUBLE_EQ(tree->getResolution(), 0.05);
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    // search returns null for a cell that was never observed, so the node has to exist before its
    // occupancy can be read.
    const auto* node = tree->search(points(i, 0), points(i, 1), points(i, 2));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(tree->isNodeOccupied(node));
  }
  // No point lies here, so the cell is unknown. It is not stored as free space.
  EXPECT_EQ(tree->search(0.5, 0.5, 0.5), nullptr);
  // The points are already in world coordinates; any other pose would shift them a second time.
  EXPECT_TRUE(world.getObject("cloud_1")->pose.isApprox(Eigen::Isometry3d::Identity()));

  // A sphere around one of the points collides with the cloud.
  world.addArticulation(makeRover("rover"), true);
  EXPECT_FALSE(world.isStateColliding());
  // The 0.2 m chassis now spans x 0.9 to 1.1 and z 0.4 to 0.6, which encloses the cloud point (1,
  // 0, 0.5).
  world.getArticulation("rover")->setBasePose(at(1.0, 0.0, 0.4));
  EXPECT_TRUE(world.isStateColliding());

  world.addPointCloud("empty", Eigen::Matrix<double, Eigen::Dynamic, 3>(0, 3), 0.1);
  // coal cannot query an octree without a root: the empty cloud has no shapes.
  ASSERT_NE(world.getObject("empty"), nullptr);
  EXPECT_TRUE(world.getObject("empty")->shapes.empty());
  // At x = 3 the rover is clear of the first cloud and of the box, whose near face is at x = 4.5,
  // so a collision could come from the empty cloud alone.
  world.getArticulation("rover")->setBasePose(at(3.0, 0.0, 0.0));
  EXPECT_FALSE(world.isStateColliding());  // the empty cloud holds nothing
}

TEST(PlanningWorldObjects, PointCloudResolutionMustBePositive) {
  PlanningWorld world;
  const Eigen::Matrix<double, 1, 3> point(0, 0, 0);
  // NaN is listed because it passes a check written as "resolution <= 0".
  for (const double resolution : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
    try {
      world.addPointCloud("cloud", point, resolution);
      FAIL() << "expected std::invalid_argument for " << resolution;
    } catch (const std::invalid_argument& e) {
      // Matches the fixed part of the message, so the text around it may vary.
      EXPECT_NE(std::string(e.what()).find("addPointCloud: resolution of point cloud cloud "
                                           "must be positive"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(world.hasObject("cloud"));
  EXPECT_EQ(world.sceneVersion(), 0u);
}

TEST(PlanningWorldObjects, ShapesWithUnusableDimensionsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PlanningWorld world;
  // A valid triangle, so the mesh case below can fail only on its scale. A y scale of 0 would
  // flatten it to a line: (1, 0, 0) and (1, 1, 0) would coincide.
  const std::vector<Eigen::Vector3d> vertices{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  // The full message is compared. It names the method, the object and the offending value; for
  // boxes that is the bad component, -1 or nan, while for meshes it is the whole scale vector.
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"addBox: size of object b must be positive and finite, got -1",
       [&] { world.addBox("b", Eigen::Vector3d(1, -1, 1), at(0, 0, 0)); }},
      {"addBox: size of object b must be positive and finite, got nan",
       [&] { world.addBox("b", Eigen::Vector3d(nan, 1, 1), at(0, 0, 0)); }},
      {"addSphere: radius of object s must be positive and finite, got 0",
       [&] { world.addSphere("s", 0.0, at(0, 0, 0)); }},
      {"addCylinder: length of object c must be positive and finite, got inf",
       [&] { world.addCylinder("c", 0.1, inf, at(0, 0, 0)); }},
      {"addMesh: scale of mesh m must be finite and non-zero, got [1, 0, 1]",
       [&] {
         world.addMesh("m", vertices, {{0, 1, 2}}, Eigen::Vector3d(1, 0, 1), at(0, 0, 0));
       }},
      {"addPointCloud: point cloud p holds a coordinate that is not finite",
       [&] { world.addPointCloud("p", Eigen::Matrix<double, 1, 3>(0, nan, 0), 0.01); }},
  };
  for (const auto& [message, call] : cases) {
    try {
      call();
      FAIL() << "expected std::invalid_argument: " << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_TRUE(world.getObjectNames().empty());
  // Several calls have failed by now and none may have raised the version, or users of the counter
  // would see a change that never happened.
  EXPECT_EQ(world.sceneVersion(), 0u);
}

TEST(PlanningWorldObjects, MeshFromListsUsesTheFirstThreeIndicesScaled) {
  PlanningWorld world;
  const std::vector<Eigen::Vector3d> vertices{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The first face lists four corners but yields the triangle 0, 1, 2; it is not split in two. The
  // second face, 0, 2, 3, supplies the other half of the quad.
  world.addMesh("quad", vertices, {{0, 1, 2, 3}, {0, 2, 3}}, Eigen::Vector3d(2, 3, 1), at(0, 0, 1));
  const auto& mesh = geometryOf<coal::BVHModel<coal::OBBRSS>>(world, "quad");
  ASSERT_EQ(mesh.num_tris, 2u);
  // Vertices stay shared between the triangles: four, not three for each of the two.
  ASSERT_EQ(mesh.num_vertices, 4u);
  EXPECT_EQ((*mesh.tri_indices)[0][2], 2u);
  EXPECT_EQ((*mesh.tri_indices)[1][1], 2u);
  // Vertex 2 is (1, 1, 0), which scaled by (2, 3, 1) gives (2, 3, 0). The z = 1 of the pose is not
  // baked into the vertices.
  EXPECT_TRUE((*mesh.vertices)[2].isApprox(coal::Vec3s(2, 3, 0)));
  EXPECT_EQ(world.sceneVersion(), 1u);
}

TEST(PlanningWorldObjects, MeshFromListsRejectsBadFaces) {
  PlanningWorld world;
  const std::vector<Eigen::Vector3d> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The three cases are an index equal to the vertex count, a negative index and a face that is
  // too short. In the first, face 0 is good, so one bad face must reject the whole mesh.
  const struct {
    std::vector<std::vector<int>> faces;
    std::string message;
  } cases[] = {
      {{{0, 1, 2}, {0, 1, 3}},
       "addMesh: face 1 of mesh m has vertex index 3 outside the 3 vertices"},
      {{{0, -1, 2}}, "addMesh: face 0 of mesh m has vertex index -1 outside the 3 vertices"},
      {{{0, 1}}, "addMesh: face 0 of mesh m has 2 indices; a triangle needs 3"},
  };
  for (const auto& c : cases) {
    try {
      world.addMesh("m", vertices, c.faces, Eigen::Vector3d::Ones(), at(0, 0, 0));
      FAIL() << "expected std::invalid_argument: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A fourth index is never read, so it is not checked either.
  world.addMesh("m", vertices, {{0, 1, 2, 99}}, Eigen::Vector3d::Ones(), at(0, 0, 0));
  // The three refused meshes left the version alone; the accepted one raised it from 0 to 1.
  EXPECT_EQ(world.sceneVersion(), 1u);
}

TEST(PlanningWorldObjects, MeshFiles) {
  PlanningWorld world;
  const std::string path = dataPath("world_tetra.obj");
  // The last argument picks the geometry: false gives a triangle BVH, true a convex shape.
  world.addMesh("bvh", path, Eigen::Vector3d(2, 2, 2), at(0, 0, 0), false);
  world.addMesh("convex", path, Eigen::Vector3d::Ones(), at(1, 0, 0), true);
  const auto& bvh = geometryOf<coal::BVHModel<coal::OBBRSS>>(world, "bvh");
  EXPECT_EQ(bvh.num_tris, 4u);
  // The scale of 2 is included, so the largest coordinate in the file is 0.1. The tolerance allows
  // for float rounding.
  EXPECT_NEAR(bvh.aabb_local.max_.maxCoeff(), 0.2, 1e-6);  // read as floats
  EXPECT_EQ(geometryOf<coal::Convex<coal::Triangle>>(world, "convex").num_points, 4u);
  EXPECT_EQ(world.sceneVersion(), 2u);

  // The exception's type is left open here; what matters is that a failed load stores nothing and
  // keeps the version.
  EXPECT_ANY_THROW(world.addMesh("missing", dataPath("world_no_such_mesh.obj"),
                                 Eigen::Vector3d::Ones(), at(0, 0, 0), false));
  EXPECT_FALSE(world.hasObject("missing"));
  EXPECT_EQ(world.sceneVersion(), 2u);
}

TEST(PlanningWorldObjects, UpdateObjectPose) {
  PlanningWorld world;
  world.addBox("box", Eigen::Vector3d(0.1, 0.1, 0.1), at(0, 0, 0));
  // An unknown name is reported by the return value, not by a throw, and doesn't count as a scene
  // change.
  EXPECT_FALSE(world.updateObjectPose("nope", at(1, 0, 0)));
  EXPECT_EQ(world.sceneVersion(), 1u);

  const Pose target(Eigen::Vector3d(1, 2, 3),
                    Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY())));
  EXPECT_TRUE(world.updateObjectPose("box", target));
  EXPECT_EQ(world.sceneVersion(), 2u);
  const auto box = world.getObject("box");
  EXPECT_TRUE(box->pose.isApprox(target.toIsometry()));
  // Moving an object has to reach the coal shape too, since collision queries read the shape's
  // transform and not the object's pose.
  EXPECT_TRUE(box->shapes[0]->getTranslation().isApprox(coal::Vec3s(1, 2, 3)));
  // coal does not refresh the bounding box when a transform is set, so a stale box would still be
  // centred at 0 and could hide contacts at the new place.
  EXPECT_NEAR(box->shapes[0]->getAABB().center().x(), 1.0, 1e-12);
}

TEST(PlanningWorldObjects, AttachedObjectsCannotBeMovedOrShadowed) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  addBoxBetweenFingers(world, "part");
  world.attachObject("part", "arm", arm->getPinocchioModel()->getLinkIndex("arm_hand", true));
  // Kept to compare pointers later: the refused adds must leave this very object in place, not an
  // equal one.
  const auto held = world.getObject("part");
  const uint64_t version = world.sceneVersion();

  try {
    world.updateObjectPose("part", at(1, 0, 0));
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Object part is attached; its pose is driven by the link it is "
                 "attached to.");
  }

  // A new object under that name would be skipped by every query while the
  // body kept checking the old one: refused, and nothing changes.
  try {
    world.addBox("part", Eigen::Vector3d(1, 1, 1), at(3, 0, 0));
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "addBox: object part is attached; detach it before adding an object "
                 "of that name.");
  }
  EXPECT_THROW(world.addSphere("part", 0.1, at(0, 0, 0)), std::runtime_error);
  EXPECT_THROW(world.addCylinder("part", 0.1, 0.1, at(0, 0, 0)), std::runtime_error);
  // This overload takes its key from the object's own name and replaces like the builders, so it
  // is refused as they are.
  EXPECT_THROW(world.addObject(std::make_shared<COALObject<double>>("part")), std::runtime_error);
  EXPECT_THROW(
      world.addMesh("part", dataPath("world_tetra.obj"), Eigen::Vector3d::Ones(), at(0, 0, 0)),
      std::runtime_error);
  EXPECT_THROW(world.addMesh("part", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}},
                             Eigen::Vector3d::Ones(), at(0, 0, 0)),
               std::runtime_error);
  EXPECT_EQ(world.getObject("part"), held);
  EXPECT_EQ(world.sceneVersion(), version);

  // The renaming adders never replace, so they stay available.
  auto shape = std::make_shared<coal::CollisionObject>(std::make_shared<coal::Sphere>(0.1));
  // The capture keeps the expected rename warning out of the test log. Reading it back ends the
  // capture, and the text itself is dropped.
  CaptureStderr();
  world.addObject("part", shape);
  GetCapturedStderr();
  EXPECT_TRUE(world.hasObject("part_1"));
}

TEST(PlanningWorldObjects, RemoveObjectDetachesAndDropsMatrixEntries) {
  PlanningWorld world;
  auto arm = makeArm("arm");
  world.addArticulation(arm, true);
  addBoxBetweenFingers(world, "part");
  world.attachObject("part", "arm", arm->getPinocchioModel()->getLinkIndex("arm_hand", true));
  // A default of true allows contact with everything, so if it outlived the object a later part
  // would go unchecked.
  world.getAllowedCollisionMatrix()->setDefaultEntry("part", true);
  const uint64_t version = world.sceneVersion();

  EXPECT_FALSE(world.removeObject("nope"));
  EXPECT_EQ(world.sceneVersion(), version);
  EXPECT_TRUE(world.removeObject("part"));
  // Detaching, erasing and clearing the matrix together count as a single scene change.
  EXPECT_EQ(world.sceneVersion(), version + 1);
  EXPECT_FALSE(world.hasObject("part"));
  EXPECT_FALSE(world.isObjectAttached("part"));
  EXPECT_EQ(world.getAttachedObject("part"), nullptr);
  const auto acm = world.getAllowedCollisionMatrix();
  // Pair entries and defaults are looked up separately, so both have to be cleared.
  EXPECT_FALSE(acm->getEntry("part", "arm_left_finger").has_value());
  EXPECT_FALSE(acm->hasDefaultEntry("part"));
}

TEST(PlanningWorldObjects, RobotObjectSharesTheLinkShapes) {
  auto arm = makeArm("arm");
  const auto& model = arm->getCOALModel();
  auto object = std::make_shared<COALObject<double>>("placeholder");
  // Fills the object passed in and overwrites its placeholder name with the robot's.
  PlanningWorld::constructCOALObjectFromRobot(model, object);

  EXPECT_EQ(object->name, "arm");
  size_t count = 0;
  for (const auto& link : model->getCollisionObjects()) {
    // count runs on across the links: the shapes of all links end up in one flat list, in link
    // order.
    for (size_t i = 0; i < link->shapes.size(); ++i, ++count) {
      // ASSERT stops the test before an index past the end is read.
      ASSERT_LT(count, object->shapes.size());
      EXPECT_EQ(object->shapes[count], link->shapes[i]);
      // The user data still names the link, so a contact on the merged object can be traced to the
      // link it belongs to.
      EXPECT_EQ(object->shape_user_data[count]->name, link->name);
    }
  }
  EXPECT_EQ(object->shapes.size(), count);
  // One box for each of the arm's six links. Without this check an empty model would pass the loop
  // unnoticed.
  EXPECT_EQ(count, 6u);
  // Objects from the builders have a pose for their shape, but this one has none, so code that
  // walks shapes and shape_poses together must not assume equal lengths.
  EXPECT_TRUE(object->shape_poses.empty());
  EXPECT_TRUE(object->pose.isApprox(Eigen::Isometry3d::Identity()));
}

}  // namespace
}  // namespace qel_world_test
