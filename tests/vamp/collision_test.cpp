/*
 * Checks the lane-wise float vectors and the collision primitives that use them against scalar or
 * hand-worked references. Lane arithmetic comes first, then sphere queries against boxes,
 * capsules, spheres and point clouds, many placed so that a small change of radius flips the
 * answer. The last tests combine these parts: a scalar environment is converted to lanes, which
 * sorts its lists, and an attachment is posed in both forms and compared.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp_test_util.h"

namespace vamp {
namespace {

template <std::size_t N>
void expectSinCos() {
  using V = FloatVector<N>;
  float worst = 0.0f;
  // The range covers two full turns on each side of zero, so large arguments of both signs are
  // tried. The 0.001 offsets keep the lanes distinct, so swapped lanes show up.
  for (float x0 = -12.6f; x0 < 12.6f; x0 += 0.0137f) {
    float xs[N];
    for (std::size_t i = 0; i < N; ++i) xs[i] = x0 + 0.001f * float(i);
    V s, c;
    sincos(V::load(xs), s, c);
    for (std::size_t i = 0; i < N; ++i) {
      worst = std::max(worst, std::fabs(s[i] - static_cast<float>(std::sin(double(xs[i])))));
      worst = std::max(worst, std::fabs(c[i] - static_cast<float>(std::cos(double(xs[i])))));
    }
  }
  EXPECT_LT(worst, 4e-7f) << N << " lanes";
}

TEST(FloatVectorTest, SinCosMatchesTheLibraryOnEveryWidth) {
  expectSinCos<1>();
  expectSinCos<4>();
  expectSinCos<8>();
}

TEST(FloatVectorTest, MasksSelectAndReportLanes) {
  using V = FloatVector<4>;
  const float a[4] = {1, 5, 3, 7};
  const V v = V::load(a);
  // Lanes 1 and 3 hold 5 and 7, both above 4, and lane i is bit i of the mask, hence 1010 in
  // binary. select takes its second argument where the mask is set.
  const V m = v > V::fill(4.0f);
  EXPECT_EQ(m.bits(), 0b1010u);
  EXPECT_TRUE(m.any());
  EXPECT_FALSE(m.all());
  const V s = select(m, V::fill(1.0f), V::fill(-1.0f));
  EXPECT_EQ(s[0], -1.0f);
  EXPECT_EQ(s[1], 1.0f);
  EXPECT_EQ(v.hmax(), 7.0f);
  EXPECT_EQ(v.hmin(), 1.0f);
}

// One query sphere against one primitive; the lanes hold distinct queries.
struct OverlapCase {
  const char* what;
  float x, y, z, r;
  bool expected;
};

template <typename Shape>
void expectOverlaps(const Shape& shape, const std::vector<OverlapCase>& cases) {
  using V = FloatVector<4>;
  const Shape& s = shape;
  for (const auto& c : cases) {
    const auto lane = [&](float v) { return V::fill(v); };
    // The lane type depends on Shape, so a lambda called at once picks the conversion at compile
    // time; the last branch treats any other shape as a cuboid.
    const auto converted = [&]() {
      if constexpr (std::is_same_v<Shape, collision::Sphere<float>>)
        return collision::Sphere<V>(s);
      else if constexpr (std::is_same_v<Shape, collision::Capsule<float>>)
        return collision::Capsule<V>(s);
      else
        return collision::Cuboid<V>(s);
    }();
    const unsigned bits =
        collision::overlaps(converted, lane(c.x), lane(c.y), lane(c.z), lane(c.r)).bits();
    // All four lanes hold the same query, so the mask has to be all ones or all zeros; a mixed
    // mask fails either way.
    EXPECT_EQ(bits, c.expected ? 0xFu : 0u) << c.what;
  }
}

TEST(ShapesTest, SphereQueriesAgainstEachPrimitive) {
  // A box rotated 45 degrees about z: half extents 0.2 (along (1,1)/sqrt2), 0.1, 0.05.
  const float h = std::sqrt(0.5f);
  const collision::Cuboid<float> box(1, 0, 0, h, h, 0, -h, h, 0, 0, 0, 1, 0.2f, 0.1f, 0.05f);
  // An offset of 0.25 * h in x and y is 0.25 along the long axis, 0.05 past the face at 0.2:
  // radius 0.04 misses and 0.06 reaches. The last query lies about 0.163 out along the second
  // axis, past the face at 0.1 by more than its radius.
  expectOverlaps(box, {
                          {"centre inside", 1, 0, 0, 0.01f, true},
                          {"beyond the long face along the rotated axis", 1 + 0.25f * h, 0.25f * h,
                           0, 0.04f, false},
                          {"reaching the long face", 1 + 0.25f * h, 0.25f * h, 0, 0.06f, true},
                          {"above the top face", 1, 0, 0.2f, 0.1f, false},
                          {"into the top face", 1, 0, 0.2f, 0.16f, true},
                          {"inside the unrotated box, outside the rotated one", 1.15f, -0.08f, 0,
                           0.02f, false},
                      });
  const collision::Capsule<float> capsule(0, 0, 0, 0, 0, 1, 0.1f);
  // Distances to the segment are compared with 0.1 plus the query radius. The last query is
  // sqrt(0.02) = 0.1414 from the segment's end, just over 0.14, so it misses a round cap.
  expectOverlaps(capsule, {
                              {"beside the segment", 0.15f, 0, 0.5f, 0.04f, false},
                              {"touching beside the segment", 0.15f, 0, 0.5f, 0.051f, true},
                              {"past the end, inside the cap", 0, 0, 1.15f, 0.06f, true},
                              {"past the end, outside the cap", 0.1f, 0, 1.1f, 0.04f, false},
                          });
  const collision::Sphere<float> sphere(0, 0, 1, 0.5f);
  expectOverlaps(sphere, {
                             {"apart", 0, 0, 0.2f, 0.29f, false},
                             {"overlapping", 0, 0, 0.2f, 0.31f, true},
                         });
}

// The value is signed for spheres, 0.5 - 1 = -0.5 with the origin inside, while a box or capsule
// holding the origin gives 0. test::box takes full side lengths, so the diagonal box is nearest at
// its edge (1.5, 1.5).
TEST(ShapesTest, MinDistanceIsTheDistanceFromTheOriginToThePrimitive) {
  EXPECT_FLOAT_EQ(test::box(0, 0, 0, 1, 1, 1).min_distance, 0.0f);
  EXPECT_FLOAT_EQ(test::box(2, 0, 0, 1, 1, 1).min_distance, 1.5f);
  EXPECT_NEAR(test::box(2, 2, 0, 1, 1, 1).min_distance, std::sqrt(2.0f) * 1.5f, 1e-6f);
  EXPECT_FLOAT_EQ(collision::Sphere<float>(0, 3, 4, 1).min_distance, 4.0f);
  EXPECT_FLOAT_EQ(collision::Sphere<float>(0, 0, 0.5f, 1).min_distance, -0.5f);
  // Closest point of the segment (1,-1,0)-(1,1,0) is (1,0,0).
  EXPECT_FLOAT_EQ(collision::Capsule<float>(1, -1, 0, 1, 1, 0, 0.25f).min_distance, 0.75f);
  EXPECT_FLOAT_EQ(collision::Capsule<float>(-1, 0, 0, 1, 0, 0, 0.25f).min_distance, 0.0f);
}

TEST(PointCloudTest, AgreesWithBruteForceOnRandomQueries) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<collision::PointCloud::Point> pts(3000);
  for (auto& p : pts) p = {u(gen), u(gen), 0.3f * u(gen)};
  const float point_r = 0.01f;
  const collision::PointCloud cloud(pts, 0.01f, 0.2f, point_r);
  ASSERT_EQ(cloud.size(), pts.size());
  int hits = 0;
  for (int k = 0; k < 400; ++k) {
    using V = FloatVector<4>;
    float xs[4], ys[4], zs[4], rs[4];
    bool expected[4];
    for (int i = 0; i < 4; ++i) {
      // Queries reach past the cloud, which spans 1 either way in x and y and 0.3 in z, so some
      // fall outside it.
      xs[i] = 1.2f * u(gen);
      ys[i] = 1.2f * u(gen);
      zs[i] = u(gen);
      rs[i] = 0.01f + 0.05f * (u(gen) + 1);
      expected[i] = false;
      for (const auto& p : pts) {
        const float dx = p[0] - xs[i], dy = p[1] - ys[i], dz = p[2] - zs[i];
        const float rr = rs[i] + point_r;
        expected[i] = expected[i] || dx * dx + dy * dy + dz * dz < rr * rr;
      }
      hits += expected[i];
      EXPECT_EQ(cloud.collides(xs[i], ys[i], zs[i], rs[i]), expected[i]);
    }
    const unsigned bits = cloud.collides(V::load(xs), V::load(ys), V::load(zs), V::load(rs)).bits();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(((bits >> i) & 1u) != 0, expected[i]) << "lane " << i;
  }
  // Of 1600 queries a fair share must hit and a fair share must miss, or the comparison would
  // prove little.
  EXPECT_GT(hits, 100);
  EXPECT_LT(hits, 1500);
}

TEST(PointCloudTest, EmptyAndBadInput) {
  const collision::PointCloud empty({}, 0.01f, 0.1f, 0.0f);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(empty.collides(0, 0, 0, 10));
  EXPECT_EQ(empty
                .collides(FloatVector<4>::zero(), FloatVector<4>::zero(), FloatVector<4>::zero(),
                          FloatVector<4>::fill(10))
                .bits(),
            0u);
  EXPECT_THROW(collision::PointCloud({{0, 0, NAN}}, 0.01f, 0.1f, 0.0f), std::invalid_argument);
  // The radius checks apply even with no points: here the second argument exceeds the third, and
  // below the point radius is negative.
  EXPECT_THROW(collision::PointCloud({}, 0.2f, 0.1f, 0.0f), std::invalid_argument);
  EXPECT_THROW(collision::PointCloud({}, 0.01f, 0.1f, -1.0f), std::invalid_argument);
}

TEST(EnvironmentTest, ConversionSortsEveryListAndLeavesTheSourceAlone) {
  test::Env env;
  // Distances are 2.5, 0.5 and 1.5, and the other lists also start with their farther item, so a
  // copy in source order would fail the sorted checks.
  env.cuboids = {test::box(3, 0, 0, 1, 1, 1), test::box(1, 0, 0, 1, 1, 1),
                 test::box(2, 0, 0, 1, 1, 1)};
  env.cuboids[0].name = "far";
  env.spheres = {{0, 0, 5, 1}, {0, 0, 2, 1}};
  env.capsules = {{0, 0, 4, 1, 0, 4, 0.1f}, {0, 0, 1, 1, 0, 1, 0.1f}};
  env.pointclouds.emplace_back(std::vector<collision::PointCloud::Point>{{5, 0, 0}}, 0.01f, 0.1f,
                               0.01f);
  env.pointclouds.emplace_back(std::vector<collision::PointCloud::Point>{{1, 0, 0}}, 0.01f, 0.1f,
                               0.01f);
  const test::EnvV v(env);
  auto sorted = [](const auto& list) {
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i - 1].min_distance > list[i].min_distance) return false;
    return true;
  };
  EXPECT_TRUE(sorted(v.cuboids));
  EXPECT_TRUE(sorted(v.spheres));
  EXPECT_TRUE(sorted(v.capsules));
  EXPECT_TRUE(sorted(v.pointclouds));
  // The name has to travel with its box during sorting: the one at x = 3 is farthest and ends up
  // last.
  EXPECT_EQ(v.cuboids.back().name, "far");
  EXPECT_EQ(env.cuboids[0].name, "far");  // the source keeps its order
  EXPECT_FALSE(v.attachment.has_value());
  EXPECT_TRUE(test::EnvV(test::Env{}).empty());
}

TEST(EnvironmentTest, OverlapScanFindsEveryKindOfObstacle) {
  using V = FloatVector<4>;
  test::Env env;
  // Each lane's gap to its own obstacle is 0.15, for this box 1.25 - 1 - 0.1.
  env.cuboids.push_back(test::box(1, 0, 0, 0.2f, 0.2f, 0.2f));
  env.capsules.emplace_back(0, 1, -0.5f, 0, 1, 0.5f, 0.05f);
  env.spheres.emplace_back(-1, 0, 0, 0.1f);
  env.pointclouds.emplace_back(std::vector<collision::PointCloud::Point>{{0, -1, 0}}, 0.01f, 0.1f,
                               0.0f);
  const test::EnvV v(env);
  // Lane i sits next to obstacle i; a radius of 0.05 misses, 0.2 reaches.
  const float xs[4] = {1.25f, 0, -1.25f, 0}, ys[4] = {0, 1.2f, 0, -1.15f}, zs[4] = {0, 0, 0, 0};
  const V x = V::load(xs), y = V::load(ys), z = V::load(zs);
  for (const float r : {0.05f, 0.2f}) {
    const V rv = V::fill(r);
    const unsigned bits =
        collision::environmentOverlaps<false>(v, x, y, z, rv, collision::laneReach(x, y, z, rv))
            .bits();
    // Each lane is near one obstacle only, so missing one kind of obstacle would clear just that
    // lane's bit at radius 0.2.
    EXPECT_EQ(bits, r > 0.1f ? 0xFu : 0u) << "radius " << r;
  }
}

TEST(AttachmentTest, FloatAndLanePosingAgree) {
  Eigen::Matrix4f tf = Eigen::Matrix4f::Identity();
  tf.topRightCorner<3, 1>() = Eigen::Vector3f(0, 0, 0.1f);
  collision::Attachment<float> att(test::frame(tf));
  att.spheres = {{0.05f, 0, 0, 0.02f}, {0, 0.05f, 0, 0.03f}};
  att.spheres[1].name = "tip";
  Eigen::Matrix4f ee = Eigen::Matrix4f::Identity();
  ee.topLeftCorner<3, 3>() =
      Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix();
  ee.topRightCorner<3, 1>() = Eigen::Vector3f(0.3f, -0.2f, 0.5f);
  att.pose(test::frame(ee));
  ASSERT_EQ(att.posed_spheres.size(), 2u);
  EXPECT_EQ(att.posed_spheres[1].name, "tip");
  // tf applies first and ee second: the sphere centre is shifted by 0.1 in z before ee rotates and
  // translates it.
  const Eigen::Vector4f expect = ee * tf * Eigen::Vector4f(0, 0.05f, 0, 1);
  EXPECT_NEAR(att.posed_spheres[1].x, expect.x(), 1e-6f);
  EXPECT_NEAR(att.posed_spheres[1].z, expect.z(), 1e-6f);
  const auto& p = att.posed_spheres[1];
  // Posing moves the sphere, so its distance from the origin has to match the new centre, not the
  // one given in att.spheres.
  EXPECT_NEAR(p.min_distance, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - p.r, 1e-6f);

  using V = FloatVector<4>;
  const collision::Attachment<V> lanes(att);
  // Pose layout: the rotation column by column in entries 0 to 8, then the translation in 9 to 11,
  // so ee(1, 2) lands in entry 7.
  std::array<V, 12> e;
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) e[3 * col + row] = V::fill(ee(row, col));
  for (int row = 0; row < 3; ++row) e[9 + row] = V::fill(ee(row, 3));
  lanes.pose(e);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(lanes.posed_spheres[i].x[3], att.posed_spheres[i].x, 1e-6f);
    EXPECT_NEAR(lanes.posed_spheres[i].y[0], att.posed_spheres[i].y, 1e-6f);
    EXPECT_NEAR(lanes.posed_spheres[i].z[2], att.posed_spheres[i].z, 1e-6f);
  }
}

}  // namespace
}  // namespace vamp
