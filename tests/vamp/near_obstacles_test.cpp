#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vamp/collision/environment.hh"
#include "vamp/collision/near_obstacles.hh"

namespace vamp {
namespace {

using V = FloatVector<8>;
using EnvV = collision::Environment<V>;

// Obstacles of every kind round the origin: turned boxes, capsules (one of
// no length), spheres and a cloud; `extra_boxes` more small boxes crowd one
// corner, past what a list holds when there are enough.
collision::Environment<float> mixedScene(std::mt19937& gen, int extra_boxes) {
  std::uniform_real_distribution<float> u(-1, 1), size(0.02f, 0.3f);
  collision::Environment<float> env;
  auto turnedBox = [&](float cx, float cy, float cz, float h1, float h2, float h3) {
    const Eigen::Matrix3f m =
        Eigen::Quaternionf(Eigen::Vector4f(u(gen), u(gen), u(gen), u(gen)).normalized())
            .toRotationMatrix();
    return collision::Cuboid<float>(cx, cy, cz, m(0, 0), m(1, 0), m(2, 0), m(0, 1), m(1, 1),
                                    m(2, 1), m(0, 2), m(1, 2), m(2, 2), h1, h2, h3);
  };
  for (int k = 0; k < 6; ++k)
    env.cuboids.push_back(turnedBox(u(gen), u(gen), u(gen), size(gen), size(gen), 0.01f));
  for (int k = 0; k < extra_boxes; ++k)
    env.cuboids.push_back(
        turnedBox(0.6f + 0.1f * u(gen), 0.6f + 0.1f * u(gen), 0.1f * u(gen), 0.02f, 0.02f, 0.02f));
  for (int k = 0; k < 5; ++k)
    env.capsules.emplace_back(u(gen), u(gen), u(gen), u(gen), u(gen), u(gen), 0.1f * size(gen));
  env.capsules.emplace_back(0.3f, -0.3f, 0.2f, 0.3f, -0.3f, 0.2f, 0.05f);
  for (int k = 0; k < 5; ++k) env.spheres.emplace_back(u(gen), u(gen), u(gen), size(gen));
  std::vector<collision::PointCloud::Point> pts(300);
  for (auto& p : pts) p = {0.5f * u(gen) - 0.5f, 0.5f * u(gen), 0.05f * u(gen)};
  env.pointclouds.emplace_back(pts, 0.005f, 0.3f, 0.005f);
  return env;
}

// Distance from a point to the nearest obstacle surface (0 inside one).
float clearance(const EnvV& env, float x, float y, float z) {
  const V px = V::fill(x), py = V::fill(y), pz = V::fill(z);
  float best = INFINITY;
  auto take = [&](float gap2, float grow) {
    best = std::min(best, std::max(std::sqrt(gap2) - grow, 0.0f));
  };
  for (const auto& c : env.cuboids) take(collision::squaredGap(c, px, py, pz)[0], 0.0f);
  for (const auto& c : env.capsules) take(collision::squaredGap(c, px, py, pz)[0], c.r[0]);
  for (const auto& s : env.spheres) take(collision::squaredGap(s, px, py, pz)[0], s.r[0]);
  // The cloud by its own answer: the largest radius it calls free.
  for (const auto& pc : env.pointclouds) {
    float lo = 0.0f, hi = 2.0f;
    for (int k = 0; k < 30; ++k) {
      const float mid = 0.5f * (lo + hi);
      (pc.collides(x, y, z, mid) ? hi : lo) = mid;
    }
    best = std::min(best, lo);
  }
  return best;
}

unsigned scan(const EnvV& env, V x, V y, V z, V r) {
  return collision::environmentOverlaps<false>(env, x, y, z, r, collision::laneReach(x, y, z, r))
      .bits();
}

// Nested as the robot checks nest them: a link's bound lists from the scene,
// a group's bound inside it from the link's list, spheres inside the group's
// bound are tested against that. Every sphere's radius lies within 3 mm of
// its clearance, so the masks are decided near contact.
void expectListsAgreeWithTheScan(int extra_boxes) {
  std::mt19937 gen(11 + extra_boxes);
  const EnvV env(mixedScene(gen, extra_boxes));
  std::uniform_real_distribution<float> u(-1, 1), near_contact(-3e-3f, 3e-3f);
  std::uniform_int_distribution<unsigned> lanes(0, V::all_lanes);
  constexpr float pad = 1e-3f;
  std::size_t checked = 0, hits = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Centres about a point near the scene (every other one among the
    // crowd, when there is one), the lanes a few cm apart.
    const bool crowd = extra_boxes > 0 && trial % 2 == 0;
    const float ax = crowd ? 0.6f : 1.1f * u(gen), ay = crowd ? 0.6f : 1.1f * u(gen),
                az = crowd ? 0.0f : 1.1f * u(gen);
    float gx[8], gy[8], gz[8], gr[8], sx[8], sy[8], sz[8], sr[8];
    for (int i = 0; i < 8; ++i) {
      gx[i] = ax + 0.03f * u(gen);
      gy[i] = ay + 0.03f * u(gen);
      gz[i] = az + 0.03f * u(gen);
      // The sphere sits inside the group bound by pad / 2 and more.
      const float off = 0.02f * (u(gen) + 1.0f);
      sx[i] = gx[i] + off;
      sy[i] = gy[i];
      sz[i] = gz[i];
      sr[i] = std::max(clearance(env, sx[i], sy[i], sz[i]) + near_contact(gen), 1e-3f);
      gr[i] = off + sr[i] + 0.4f * pad;
    }
    const V x = V::load(gx), y = V::load(gy), z = V::load(gz), r = V::load(gr);
    const V qx = V::load(sx), qy = V::load(sy), qz = V::load(sz), qr = V::load(sr);
    const V link_r = r + V::fill(0.05f);

    collision::NearObstacles<8> link, group;
    EXPECT_EQ(link.collect(env, x, y, z, link_r, 0.05f + 2 * pad), scan(env, x, y, z, link_r));
    EXPECT_EQ(group.collect(link, x, y, z, r, pad), scan(env, x, y, z, r));
    // Where the outer list's test calls the group's bound free, collecting
    // for it would find nothing: the checks skip the collect there.
    EXPECT_EQ(group.collect(link, x, y, z, r, pad) & ~link.test<false>(x, y, z, r), 0u);
    const unsigned expected = scan(env, qx, qy, qz, qr);
    EXPECT_EQ(group.test<false>(qx, qy, qz, qr), expected) << "trial " << trial;
    EXPECT_EQ(link.test<false>(qx, qy, qz, qr), expected) << "trial " << trial;
    const unsigned any = group.test<true>(qx, qy, qz, qr);
    EXPECT_EQ(any & ~expected, 0u);
    EXPECT_EQ(any != 0, expected != 0);

    // Listed for some lanes only, the group's among the link's: the scan's
    // masks in those lanes, whatever the others hold.
    const unsigned link_lanes = lanes(gen) | 1u, group_lanes = link_lanes & (lanes(gen) | 1u);
    collision::NearObstacles<8> some_link, some_group;
    EXPECT_EQ(some_link.collect(env, x, y, z, link_r, 0.05f + 2 * pad, link_lanes) & link_lanes,
              scan(env, x, y, z, link_r) & link_lanes);
    EXPECT_EQ(some_group.collect(some_link, x, y, z, r, pad, group_lanes) & group_lanes,
              scan(env, x, y, z, r) & group_lanes);
    EXPECT_EQ(some_group.collect(some_link, x, y, z, r, pad, group_lanes) & group_lanes &
                  ~some_link.test<false>(x, y, z, r, group_lanes),
              0u);
    EXPECT_EQ(some_group.test<false>(qx, qy, qz, qr, group_lanes) & group_lanes,
              expected & group_lanes)
        << "trial " << trial;
    const unsigned some_any = some_group.test<true>(qx, qy, qz, qr, group_lanes) & group_lanes;
    EXPECT_EQ(some_any & ~expected, 0u);
    EXPECT_EQ(some_any != 0, (expected & group_lanes) != 0) << "trial " << trial;
    checked += 8;
    hits += static_cast<std::size_t>(__builtin_popcount(expected));
  }
  // Both answers are common, or the agreement says little.
  EXPECT_GT(hits, checked / 5);
  EXPECT_LT(hits, checked * 4 / 5);
}

TEST(NearObstaclesTest, ListsAgreeWithTheScanNearContactForEveryKind) {
  expectListsAgreeWithTheScan(0);
}

TEST(NearObstaclesTest, AnOverfullListFallsBackToTheScan) { expectListsAgreeWithTheScan(80); }

// A list that holds nothing, in a scene without a cloud, hands nothing on:
// a group collected from it (into an object that held a full list before)
// finds nothing, as the scan does, and its spheres touch nothing.
TEST(NearObstaclesTest, AnEmptyOuterListLeavesNothingNear) {
  collision::Environment<float> scene;
  scene.cuboids.emplace_back(0.3f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, 0.05f, 0.05f);
  scene.spheres.emplace_back(0.0f, 0.3f, 0.0f, 0.05f);
  scene.capsules.emplace_back(0.0f, 0.0f, 0.3f, 0.0f, 0.1f, 0.3f, 0.05f);
  const EnvV env(scene);
  const V r = V::fill(0.05f), link_r = V::fill(0.1f);
  collision::NearObstacles<8> full, empty, group;
  // Round the origin every obstacle is near; at (0, 0, -1) none is.
  full.collect(env, V::zero(), V::zero(), V::zero(), V::fill(0.4f), 0.1f);
  EXPECT_EQ(group.collect(full, V::zero(), V::zero(), V::zero(), V::fill(0.3f), 1e-3f),
            scan(env, V::zero(), V::zero(), V::zero(), V::fill(0.3f)));
  EXPECT_NE(group.test<false>(V::fill(0.3f), V::zero(), V::zero(), r), 0u);
  const V z = V::fill(-1.0f);
  EXPECT_EQ(empty.collect(env, V::zero(), V::zero(), z, link_r, 0.05f), 0u);
  EXPECT_EQ(group.collect(empty, V::zero(), V::zero(), z, r, 1e-3f), 0u);
  EXPECT_EQ(group.test<false>(V::zero(), V::zero(), z, r), 0u);
  EXPECT_EQ(group.test<true>(V::zero(), V::zero(), z, r), 0u);
}

// Asked to stop at the first hit, a test that finds one in a lane the
// caller drops goes on to the lanes it keeps: lane 0 touches the nearer box,
// lane 1 only the farther one.
TEST(NearObstaclesTest, AHitInALaneLeftOutDoesNotEndTheTest) {
  collision::Environment<float> scene;
  scene.cuboids.emplace_back(0.3f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, 0.05f, 0.05f);
  scene.cuboids.emplace_back(0.6f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, 0.05f, 0.05f);
  const EnvV env(scene);
  float cx[8] = {0.3f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f};
  const V x = V::load(cx), y = V::zero(), z = V::zero(), r = V::fill(0.02f);
  constexpr unsigned kept = ~1u & V::all_lanes;
  EXPECT_EQ(collision::environmentOverlaps<true>(env, x, y, z, r, 1.0f, kept).bits() & kept, kept);
  collision::NearObstacles<8> near;
  near.collect(env, x, y, z, r + V::fill(0.01f), 1e-3f);
  EXPECT_EQ(near.test<true>(x, y, z, r, kept) & kept, kept);
}

}  // namespace
}  // namespace vamp
