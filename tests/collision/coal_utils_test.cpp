/*
 * Checks the free collide and distance functions on objects with several shapes, then the mesh
 * readers and the convex hull function with its cache. The query tests use spheres on the x axis,
 * so that contacts and gaps can be worked out by hand. The mesh tests write small OBJ files into a
 * temporary directory, load them as a BVH or a convex, and check counts, extents and real coal
 * queries. Bad meshes must end in std::invalid_argument.
 */
#include "collision/coal_utils.h"

#include <limits>
#include <stdexcept>

#include <coal/collision.h>
#include <coal/distance.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include "mesh_files.h"

namespace {

using qel::Pose;
using Object = qel::collision_detection::coal::COALObject<double>;
namespace qc = qel::collision_detection::coal;

std::shared_ptr<coal::CollisionObject> sphere(double r) {
  return std::make_shared<coal::CollisionObject>(std::make_shared<coal::Sphere>(r));
}

Pose<double> at(double x, double y = 0, double z = 0) {
  return Pose<double>(Eigen::Vector3d(x, y, z), Eigen::Quaterniond::Identity());
}

// Two unit-radius spheres at x = 0 and x = 10, and a probe at x = px.
struct Scene {
  std::shared_ptr<Object> pair;
  std::shared_ptr<Object> probe;
  // The probe's own shape pose is the identity, so px is the centre of its sphere.
  Scene(double px, double probe_radius)
      : pair(std::make_shared<Object>("pair", Pose<double>(), std::vector{sphere(1), sphere(1)},
                                      std::vector{at(0), at(10)})),
        probe(std::make_shared<Object>("probe", at(px), std::vector{sphere(probe_radius)},
                                       std::vector{Pose<double>()})) {}
};

TEST(FreeCollide, StopsOnceTheRequestIsSatisfied) {
  // A probe spanning both spheres touches each of them.
  Scene scene(5, 5.5);
  coal::CollisionResult result;
  // The probe covers x from -0.5 to 10.5 and overlaps both spheres, but a default request asks for
  // one contact, so the second sphere adds nothing.
  EXPECT_EQ(qc::collide<double>(scene.pair, scene.probe, coal::CollisionRequest(), result), 1u);
  EXPECT_EQ(result.numContacts(), 1u);
  // The result already satisfies the request: nothing more is tested.
  EXPECT_EQ(qc::collide<double>(scene.pair, scene.probe, coal::CollisionRequest(), result), 1u);

  coal::CollisionRequest many;
  many.num_max_contacts = 10;
  coal::CollisionResult all;
  EXPECT_EQ(qc::collide<double>(scene.pair, scene.probe, many, all), 2u);
  // Contacts accumulate onto what the caller passes in.
  EXPECT_EQ(qc::collide<double>(scene.pair, scene.probe, many, all), 4u);
}

TEST(FreeCollide, SeparatedOrEmptyObjectsLeaveResultAlone) {
  // The probe covers 4 to 6, leaving a gap of 3 to the sphere on either side.
  Scene apart(5, 1);
  coal::CollisionResult result;
  EXPECT_EQ(qc::collide<double>(apart.pair, apart.probe, coal::CollisionRequest(), result), 0u);

  const auto empty = std::make_shared<Object>("empty");
  // The probe coincides with the first sphere and is far from the second, which gives exactly one
  // earlier contact to preserve.
  Scene touching(0, 1);
  coal::CollisionResult earlier;
  coal::CollisionRequest many;
  many.num_max_contacts = 5;
  qc::collide<double>(touching.pair, touching.probe, many, earlier);
  ASSERT_EQ(earlier.numContacts(), 1u);
  // An empty object on either side adds no contact, yet the call returns 1 because the earlier
  // contact still counts.
  EXPECT_EQ(qc::collide<double>(empty, touching.probe, many, earlier), 1u);
  EXPECT_EQ(qc::collide<double>(touching.probe, empty, many, earlier), 1u);
}

TEST(FreeDistance, KeepsTheClosestShapePair) {
  Scene scene(7, 1);  // 5 from the first sphere's surface, 1 from the second's
  coal::DistanceResult result;
  EXPECT_NEAR(qc::distance<double>(scene.pair, scene.probe, coal::DistanceRequest(), result), 1.0,
              1e-9);
  EXPECT_NEAR(result.min_distance, 1.0, 1e-9);
  // The result must name the geometry of the winning shape, here the second sphere of the pair.
  // Its nearest point is at 10 - 1 = 9.
  EXPECT_EQ(result.o1, scene.pair->shapes[1]->collisionGeometryPtr());
  EXPECT_NEAR(result.nearest_points[0].x(), 9.0, 1e-9);

  const auto empty = std::make_shared<Object>("empty");
  coal::DistanceResult untouched;
  // With no shape pair to measure, the largest double comes back.
  EXPECT_EQ(qc::distance<double>(empty, scene.probe, coal::DistanceRequest(), untouched),
            std::numeric_limits<double>::max());
}

class MeshReaders : public qel_test::MeshDir {};

TEST_F(MeshReaders, BVHFromAssimpIsScaled) {
  const auto bvh = qc::loadMeshAsBVH<double>(cube(0.5), Eigen::Vector3d(2, 1, 1));
  ASSERT_NE(bvh, nullptr);
  // The 8 corners stay shared between faces instead of being repeated per triangle, and each of
  // the 6 quads is split into 2 triangles.
  EXPECT_EQ(bvh->num_vertices, 8u);
  EXPECT_EQ(bvh->num_tris, 12u);
  // Fills aabb_local, which the next two checks read. Half the side is 0.5, so the scale (2, 1, 1)
  // gives 1.0 in x and leaves 0.5 in y.
  bvh->computeLocalAABB();
  EXPECT_NEAR(bvh->aabb_local.max_.x(), 1.0, 1e-12);
  EXPECT_NEAR(bvh->aabb_local.max_.y(), 0.5, 1e-12);

  // The mesh answers queries: a sphere inside the 2 x 1 x 1 box collides.
  coal::CollisionResult result;
  // A BVH is a surface without a solid interior, so the sphere has to reach a face. From (0.95, 0,
  // 0.45) with radius 0.1 it crosses both x = 1 and z = 0.5.
  const coal::Sphere inside(0.1);
  coal::collide(bvh.get(), coal::Transform3s::Identity(), &inside,
                coal::Transform3s(Eigen::Vector3d(0.95, 0, 0.45)), coal::CollisionRequest(),
                result);
  EXPECT_TRUE(result.isCollision());
}

TEST_F(MeshReaders, BVHReadErrorsComeFromTheLoader) {
  const std::string missing = (dir_ / "missing.obj").string();
  try {
    qc::loadMeshAsBVH<double>(missing, Eigen::Vector3d::Ones());
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    // Searching backwards from position 0 makes this a prefix test; the loader's own details may
    // follow the line break.
    EXPECT_EQ(std::string(e.what()).rfind("Could not load resource " + missing + "\n", 0), 0u);
  }
}

// Meshes that cannot collide are refused by both readers, naming the file
// and the cause, before coal or qhull sees them.
TEST_F(MeshReaders, MeshesThatBoundNoSurfaceAreRefused) {
  // A valid cube of 8 vertices comes first in the nan and inf cases, so the added vertices start
  // at index 9. One bad vertex must condemn the whole mesh, even when the rest is usable.
  const std::string good = qel_test::objCube("good", 0.5);
  const struct {
    const char* name;
    std::string text;
    const char* cause;
  } cases[] = {
      {"nan", good + "v nan nan nan\nv nan nan nan\nv nan nan nan\nf 9 10 11\n",
       "has a vertex that is not a finite number"},
      {"inf", good + "v inf 0 0\nf 1 2 9\n", "has a vertex that is not a finite number"},
      {"collinear", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3\nf 2 3 4\n",
       "has only triangles of zero area (2)"},
      {"coincident", "v 1 1 1\nv 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\nf 1 3 4\n",
       "has only triangles of zero area"},
      {"edges_only", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(std::string(c.name) + ".obj", c.text);
    for (const bool convex : {false, true}) {
      try {
        if (convex) {
          qc::loadMeshAsConvex<double>(path, Eigen::Vector3d::Ones());
        } else {
          qc::loadMeshAsBVH<double>(path, Eigen::Vector3d::Ones());
        }
        // A non-fatal failure lets the loop go on to the remaining readers and files, where FAIL
        // would leave the test.
        ADD_FAILURE() << "accepted (convex " << convex << ")";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
      }
    }
  }
}

// A flat plate is a real mesh: its zero-area slivers go, its faces stay.
TEST_F(MeshReaders, FlatMeshKeepsItsFacesAndDropsZeroAreaOnes) {
  const std::string plate = write("plate.obj",
                                  "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                                  "f 1 2 3\nf 1 3 4\nf 1 2 5\n");
  const auto bvh = qc::loadMeshAsBVH<double>(plate, Eigen::Vector3d::Ones());
  // The third face uses the points at x = 0, 1 and 2 on one line, so it has no area and only the
  // two halves of the square remain.
  EXPECT_EQ(bvh->num_tris, 2u);
  EXPECT_EQ(qc::convexHullOfMesh(*bvh), nullptr);  // flat: no hull, and no crash
  coal::Box box(0.2, 0.2, 0.2);
  coal::CollisionResult result;
  // The box is centred at z = 0.05 with half height 0.1, so it spans -0.05 to 0.15 and cuts
  // through the plate.
  coal::collide(bvh.get(), coal::Transform3s::Identity(), &box,
                coal::Transform3s(Eigen::Vector3d(0.5, 0.5, 0.05)), coal::CollisionRequest(),
                result);
  EXPECT_TRUE(result.isCollision());
}

// qhull may crash on NaN input; the hull function refuses it instead.
TEST(ConvexHullOfMesh, NonFiniteVerticesThrow) {
  // Built by hand because the file readers already refuse such vertices. No triangle uses the NaN
  // point, index 4, so the check has to look at the vertices themselves and not only at those
  // reached through faces.
  coal::BVHModel<coal::OBBRSS> mesh;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<coal::Vec3s> points = {
      {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, nan, nan}};
  const std::vector<coal::Triangle> triangles = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  // Coal expects this order: open the model, add the geometry, then close it, which builds the
  // tree.
  mesh.beginModel();
  mesh.addSubModel(points, triangles);
  mesh.endModel();
  EXPECT_THROW(qc::convexHullOfMesh(mesh), std::invalid_argument);
}

// A mesh of the vertices of one hulled before gets that hull; hulls nobody
// holds any more do not pile up as new meshes keep coming.
TEST_F(MeshReaders, HullsAreReusedAndTheirCacheStaysBounded) {
  const auto a = qc::loadMeshAsBVH<double>(cube(0.5), Eigen::Vector3d::Ones());
  const auto b = qc::loadMeshAsBVH<double>(cube(0.5), Eigen::Vector3d::Ones());
  const auto hull = qc::convexHullOfMesh(*a);
  ASSERT_NE(hull, nullptr);
  // The two meshes are separate loads with equal vertices, so getting the same pointer shows that
  // lookup goes by content. The stretched cube below must get another hull.
  EXPECT_EQ(qc::convexHullOfMesh(*b), hull);
  EXPECT_NE(qc::convexHullOfMesh(*qc::loadMeshAsBVH<double>(cube(0.5), Eigen::Vector3d(2, 1, 1))),
            hull);
  // The scales run from 1.000 to 1.599. The first repeats the cube above and the other 599 are new
  // shapes, whose returned hulls are dropped at once.
  for (int k = 0; k < 600; ++k) {
    const double s = 1.0 + 0.001 * k;
    qc::convexHullOfMesh(*qc::loadMeshAsBVH<double>(cube(0.5), Eigen::Vector3d(s, 1, 1)));
  }
  // The bound is well below the number of shapes just hulled, so a cache that kept every entry
  // would fail here.
  EXPECT_LE(qc::cachedHullCount(), 300u);
  EXPECT_EQ(qc::convexHullOfMesh(*b), hull);  // still held, so still shared
}

TEST_F(MeshReaders, ConvexKeepsTheMeshAsItIs) {
  const auto convex = qc::loadMeshAsConvex<double>(cube(0.5), Eigen::Vector3d(1, 1, 3));
  ASSERT_NE(convex, nullptr);
  EXPECT_EQ(convex->num_points, 8u);
  // The 12 triangles are kept as polygons, not merged back into the 6 flat sides of the cube.
  EXPECT_EQ(convex->num_polygons, 12u);
  double top = 0;
  for (const auto& p : *convex->points) top = std::max(top, p.z());
  EXPECT_NEAR(top, 1.5, 1e-12);

  coal::DistanceResult result;
  const coal::Sphere probe(0.5);
  coal::distance(convex.get(), coal::Transform3s::Identity(), &probe,
                 coal::Transform3s(Eigen::Vector3d(0, 0, 3)), coal::DistanceRequest(), result);
  // The z scale of 3 lifts the top to 0.5 * 3 = 1.5 and the sphere's lowest point is at 3 - 0.5 =
  // 2.5, which leaves a gap of 1.
  EXPECT_NEAR(result.min_distance, 1.0, 1e-6);
}

}  // namespace
