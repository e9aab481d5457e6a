// The generated spheres cover the collision surfaces of the URDFs the
// modules were made from: points sampled four times finer than the
// generator sampled, at random configurations (unplanned joints such as
// fingers anywhere in their range), each lie in a sphere of their link, at
// every level of the module.
#include <gtest/gtest.h>

#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>
#include <algorithm>
#include <pinocchio/algorithm/geometry.hpp>
#include <pinocchio/algorithm/kinematics.hpp>
#include <random>
#include <string>
#include <vector>

#include "vamp_source_models.h"
#include "vamp_test_util.h"

namespace vamp {
namespace {

using Triangle = std::array<Eigen::Vector3d, 3>;

// Barycentric grid of a triangle, sub-triangle edges at most `step`.
template <typename Visit>
void sampleTriangle(const Triangle& t, double step, Visit&& visit) {
  const double longest =
      std::max({(t[1] - t[0]).norm(), (t[2] - t[1]).norm(), (t[0] - t[2]).norm()});
  const int n = std::max(1, static_cast<int>(std::ceil(longest / step)));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j)
      visit(t[0] + (t[1] - t[0]) * (double(i) / n) + (t[2] - t[0]) * (double(j) / n));
}

// Points on the surface of one collision shape, in the shape's frame.
std::vector<Eigen::Vector3d> surfacePoints(const coal::CollisionGeometry& g, double step) {
  std::vector<Eigen::Vector3d> out;
  auto add = [&out](const Eigen::Vector3d& p) { out.push_back(p); };
  if (const auto* bvh = dynamic_cast<const coal::BVHModelBase*>(&g)) {
    const auto& v = *bvh->vertices;
    for (const auto& tri : *bvh->tri_indices)
      sampleTriangle({v[tri[0]], v[tri[1]], v[tri[2]]}, step, add);
  } else if (const auto* box = dynamic_cast<const coal::Box*>(&g)) {
    const Eigen::Vector3d h = box->halfSide;
    for (int axis = 0; axis < 3; ++axis)
      for (double side : {-1.0, 1.0}) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        Eigen::Vector3d c[4];
        for (int k = 0; k < 4; ++k) {
          c[k][axis] = side * h[axis];
          c[k][u] = (k == 1 || k == 2 ? 1 : -1) * h[u];
          c[k][w] = (k >= 2 ? 1 : -1) * h[w];
        }
        sampleTriangle({c[0], c[1], c[2]}, step, add);
        sampleTriangle({c[0], c[2], c[3]}, step, add);
      }
  } else if (const auto* sphere = dynamic_cast<const coal::Sphere*>(&g)) {
    const double r = sphere->radius;
    const int rings = std::max(2, static_cast<int>(std::ceil(M_PI * r / step)));
    for (int i = 0; i <= rings; ++i) {
      const double phi = M_PI * i / rings;
      const int around =
          std::max(1, static_cast<int>(std::ceil(2 * M_PI * r * std::sin(phi) / step)));
      for (int k = 0; k < around; ++k) {
        const double theta = 2 * M_PI * k / around;
        add(r * Eigen::Vector3d(std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta),
                                std::cos(phi)));
      }
    }
  } else {
    ADD_FAILURE() << "no surface sampler for this collision shape";
  }
  return out;
}

template <typename Robot>
void expectCovered(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  pinocchio::Model model;
  pinocchio::GeometryModel geoms;
  if (!test::loadSource<Robot>(model, geoms))
    GTEST_SKIP() << "robot data not found: " << test::sourceModel<Robot>().urdf;
  pinocchio::Data data(model);
  pinocchio::GeometryData gdata(geoms);
  const double step = Robot::sampling_step / 4.0;
  // Float kinematics of centres and radii.
  constexpr float kSlack = 2e-5f;

  struct Shape {
    std::size_t geom, link;
    std::vector<Eigen::Vector3d> points;
  };
  std::vector<Shape> shapes;
  std::size_t total = 0;
  for (std::size_t g = 0; g < geoms.geometryObjects.size(); ++g) {
    const auto& obj = geoms.geometryObjects[g];
    const std::string link = model.frames[obj.parentFrame].name;
    std::size_t li = 0;
    while (li < Robot::n_links && link != Robot::link_names[li]) ++li;
    ASSERT_LT(li, Robot::n_links) << "link " << link
                                  << " has collision geometry the module does not cover";
    shapes.push_back({g, li, surfacePoints(*obj.geometry, step)});
    total += shapes.back().points.size();
  }
  ASSERT_GT(total, 1000u);

  std::mt19937 gen(seed);
  for (int k = 0; k < 3; ++k) {
    const auto q = test::randomConfiguration<Robot>(gen);
    pinocchio::forwardKinematics(
        model, data, test::pinocchioConfiguration<Robot>(model, q, test::randomWithinLimits(gen)));
    pinocchio::updateGeometryPlacements(model, data, geoms, gdata);
    const auto spheres = Robot::sphere_fk(q);
    for (const auto& shape : shapes) {
      const auto& span = Robot::link_groups[shape.link];
      const std::size_t first = Robot::groups[span.first].first;
      const auto& last_group = Robot::groups[span.first + span.count - 1];
      const std::size_t end = last_group.first + last_group.count;
      const pinocchio::SE3& pose = gdata.oMg[shape.geom];
      std::size_t last = first, missed = 0;
      double worst = 0.0;
      for (const auto& local : shape.points) {
        const Eigen::Vector3d world = pose.act(local);
        const Eigen::Vector3f p = world.cast<float>();
        auto inside = [&](std::size_t i) {
          const auto& s = spheres[i];
          return (p - Eigen::Vector3f(s.x, s.y, s.z)).norm() <= s.r + kSlack;
        };
        // Neighbouring samples mostly share a sphere.
        if (inside(last)) continue;
        std::size_t i = first;
        while (i < end && !inside(i)) ++i;
        if (i < end) {
          last = i;
          continue;
        }
        ++missed;
        double gap = INFINITY;
        for (std::size_t j = first; j < end; ++j) {
          const auto& s = spheres[j];
          gap = std::min(gap, double((p - Eigen::Vector3f(s.x, s.y, s.z)).norm() - s.r));
        }
        worst = std::max(worst, gap);
      }
      EXPECT_EQ(missed, 0u) << Robot::link_names[shape.link] << " ("
                            << geoms.geometryObjects[shape.geom].name << ") at configuration " << k
                            << ": " << missed << " of " << shape.points.size()
                            << " points outside, worst by " << worst << " m";
    }
    // The finest level holds the same points, each in a sphere of its link.
    if constexpr (Robot::has_fine_level) {
      std::vector<std::vector<collision::Sphere<float>>> finest(Robot::n_links);
      for (const auto& [link, s] : Robot::finest_sphere_fk(q)) finest[link].push_back(s);
      for (const auto& shape : shapes) {
        const pinocchio::SE3& pose = gdata.oMg[shape.geom];
        const auto& balls = finest[shape.link];
        std::size_t missed = 0, last = 0;  // neighbouring points mostly share a ball
        for (const auto& local : shape.points) {
          const Eigen::Vector3d world = pose.act(local);
          const Eigen::Vector3f p = world.cast<float>();
          const auto holds = [&](const collision::Sphere<float>& s) {
            return (p - Eigen::Vector3f(s.x, s.y, s.z)).norm() <= s.r + kSlack;
          };
          if (last < balls.size() && holds(balls[last])) continue;
          const auto found = std::find_if(balls.begin(), balls.end(), holds);
          if (found == balls.end()) ++missed;
          else last = static_cast<std::size_t>(found - balls.begin());
        }
        EXPECT_EQ(missed, 0u) << Robot::link_names[shape.link] << " at configuration " << k << ": "
                              << missed << " points outside its finest spheres";
      }
    }
  }
}

TEST(SphereCoverTest, Panda) { expectCovered<robots::Panda>(1); }
TEST(SphereCoverTest, UR5) { expectCovered<robots::UR5>(2); }
TEST(SphereCoverTest, Fetch) { expectCovered<robots::Fetch>(3); }
TEST(SphereCoverTest, RidgebackUR10e) { expectCovered<robots::RidgebackUR10e>(4); }

}  // namespace
}  // namespace vamp
