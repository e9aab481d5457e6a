#include "collision/assimp_loader.h"

#include <stdexcept>

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "mesh_files.h"

namespace {

using qel::AssimpLoader;

struct Gathered {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<coal::Triangle> triangles;
  size_t count = 0;
  std::string printed;
};

Gathered gather(const std::string& path, const Eigen::Vector3d& scale) {
  AssimpLoader loader;
  loader.load(path);
  Gathered out;
  testing::internal::CaptureStdout();
  out.count =
      loader._dfsBuildMesh<double>(loader.scene_->mRootNode, scale, 0, out.vertices, out.triangles);
  out.printed = testing::internal::GetCapturedStdout();
  return out;
}

class AssimpLoaderTest : public qel_test::MeshDir {};

TEST_F(AssimpLoaderTest, CubeIsTriangulatedAndScaled) {
  const Gathered g = gather(cube(0.5), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(g.count, 8u);
  ASSERT_EQ(g.vertices.size(), 8u);
  EXPECT_EQ(g.triangles.size(), 12u);
  for (const auto& v : g.vertices) {
    EXPECT_DOUBLE_EQ(std::abs(v.x()), 0.5);
    EXPECT_DOUBLE_EQ(std::abs(v.y()), 1.0);
    EXPECT_DOUBLE_EQ(std::abs(v.z()), 1.5);
  }
  for (const auto& t : g.triangles) {
    for (int k = 0; k < 3; ++k) EXPECT_LT(t[k], 8u);
  }
  EXPECT_EQ(g.printed, "");
}

TEST_F(AssimpLoaderTest, SizeWarningFollowsTheScaledSide) {
  const std::string metre = write("metre.obj", qel_test::objCube("metre", 0.5));
  const std::string millimetre = write("millimetre.obj", qel_test::objCube("mm", 500));
  EXPECT_EQ(gather(metre, Eigen::Vector3d::Ones()).printed, "");
  EXPECT_EQ(gather(millimetre, Eigen::Vector3d::Constant(0.001)).printed, "");

  // The warning names the scene's root node, which Assimp names after the file.
  const std::string tail =
      "m which is suspiciously large or small. If this is indeed a unit or scaling error, you "
      "can set the scale factor in the urdf file.\n";
  EXPECT_EQ(gather(millimetre, Eigen::Vector3d::Ones()).printed,
            "Mesh millimetre.obj has side length 500" + tail);
  // Far too small also warns.
  EXPECT_EQ(gather(metre, Eigen::Vector3d::Constant(0.001)).printed,
            "Mesh metre.obj has side length 0.0005" + tail);
}

TEST_F(AssimpLoaderTest, SecondMeshIndexesPastTheFirst) {
  const std::string path =
      write("two.obj", qel_test::objCube("first", 0.5) + qel_test::objCube("second", 0.5, 3.0, 9));
  const Gathered g = gather(path, Eigen::Vector3d::Ones());
  ASSERT_EQ(g.vertices.size(), 16u);
  EXPECT_EQ(g.count, 16u);
  ASSERT_EQ(g.triangles.size(), 24u);
  for (size_t t = 0; t < g.triangles.size(); ++t) {
    // Each triangle lies on one cube: all its vertices on one side of x = 1.5.
    const bool on_second = g.vertices[g.triangles[t][0]].x() > 1.5;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(g.vertices[g.triangles[t][k]].x() > 1.5, on_second);
      EXPECT_EQ(g.triangles[t][k] >= 8, on_second);
    }
  }
}

TEST_F(AssimpLoaderTest, OffsetShiftsTriangleIndices) {
  AssimpLoader loader;
  loader.load(cube(0.5));
  std::vector<Eigen::Vector3d> vertices;
  std::vector<coal::Triangle> triangles;
  EXPECT_EQ(loader._dfsBuildMesh<double>(loader.scene_->mRootNode, Eigen::Vector3d::Ones(), 5,
                                         vertices, triangles),
            8u);
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(t[k], 5u);
      EXPECT_LT(t[k], 13u);
    }
  }
  EXPECT_EQ(loader._dfsBuildMesh<double>(nullptr, Eigen::Vector3d::Ones(), 0, vertices, triangles),
            0u);
}

TEST_F(AssimpLoaderTest, LinePrimitiveIsRejected) {
  const std::string path = write("line.obj", "o wire\nv 0 0 0\nv 1 0 0\nl 1 2\n");
  AssimpLoader loader;
  loader.load(path);
  std::vector<Eigen::Vector3d> vertices;
  std::vector<coal::Triangle> triangles;
  try {
    testing::internal::CaptureStdout();
    loader._dfsBuildMesh<double>(loader.scene_->mRootNode, Eigen::Vector3d::Ones(), 0, vertices,
                                 triangles);
    testing::internal::GetCapturedStdout();
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    testing::internal::GetCapturedStdout();
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("Mesh ", 0), 0u) << what;
    EXPECT_NE(what.find(" has a face with 2 vertices. This is not supported\nNode name is: "),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("\nMesh index: 0\nFace index: 0\n"), std::string::npos) << what;
  }
}

TEST_F(AssimpLoaderTest, MissingFileNamesPathAndHint) {
  const std::string path = (dir_ / "absent.stl").string();
  AssimpLoader loader;
  try {
    loader.load(path);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    const std::string head = "Could not load resource " + path + "\n";
    EXPECT_EQ(what.substr(0, head.size()), head);
    const std::string hint = "\nHint: the mesh directory may be wrong.";
    ASSERT_GT(what.size(), head.size() + hint.size());
    EXPECT_EQ(what.substr(what.size() - hint.size()), hint);
  }
}

}  // namespace
