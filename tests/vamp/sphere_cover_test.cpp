// The generated spheres cover the collision surfaces of the URDFs the
// modules were made from: points sampled four times finer than the
// generator sampled, at random configurations (unplanned joints such as
// fingers anywhere in their range), each lie in a sphere of their link, at
// every level of the module, with the room the module match relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "surface_points.h"
#include "vamp_source_models.h"
#include "vamp_test_util.h"

namespace vamp {
namespace {

template <typename Robot>
void expectCovered(unsigned seed) {
  SCOPED_TRACE(Robot::name);
  const auto model = test::loadSource<Robot>();
  if (!model) GTEST_SKIP() << "robot data not found: " << test::sourceModel<Robot>().urdf;
  const double step = Robot::sampling_step / 4.0;
  // Every level keeps the module match's pose tolerance of room inside its
  // spheres beyond what its float kinematics may take (fk_error_bound).
  const float kSlack = Robot::fk_error_bound - Robot::room;

  struct Shape {
    std::size_t geom, link;
    std::vector<Eigen::Vector3d> points;
  };
  std::vector<Shape> shapes;
  std::size_t total = 0;
  for (std::size_t g = 0; g < model->geometries().size(); ++g) {
    const auto& obj = model->geometries()[g];
    std::size_t li = 0;
    while (li < Robot::n_links && obj.link != Robot::link_names[li]) ++li;
    ASSERT_LT(li, Robot::n_links) << "link " << obj.link
                                  << " has collision geometry the module does not cover";
    shapes.push_back({g, li, test::surfacePoints(*obj.shape, step)});
    total += shapes.back().points.size();
  }
  ASSERT_GT(total, 1000u);

  std::mt19937 gen(seed);
  for (int k = 0; k < 3; ++k) {
    const auto q = test::randomConfiguration<Robot>(gen);
    model->placeGeometry(
        test::pinocchioConfiguration<Robot>(*model, q, test::randomWithinLimits(gen)));
    const auto spheres = Robot::sphere_fk(q);
    for (const auto& shape : shapes) {
      const auto& span = Robot::link_groups[shape.link];
      const std::size_t first = Robot::groups[span.first].first;
      const auto& last_group = Robot::groups[span.first + span.count - 1];
      const std::size_t end = last_group.first + last_group.count;
      const Eigen::Isometry3d pose = model->geometryPose(shape.geom);
      std::size_t last = first, missed = 0;
      double worst = 0.0;
      for (const auto& local : shape.points) {
        const Eigen::Vector3d world = pose * local;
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
                            << model->geometries()[shape.geom].name << ") at configuration " << k
                            << ": " << missed << " of " << shape.points.size()
                            << " points outside, worst by " << worst << " m";
    }
    // The finest level holds the same points, each in a sphere of its link.
    if constexpr (Robot::has_fine_level) {
      std::vector<std::vector<collision::Sphere<float>>> finest(Robot::n_links);
      for (const auto& [link, s] : Robot::finest_sphere_fk(q)) finest[link].push_back(s);
      for (const auto& shape : shapes) {
        const Eigen::Isometry3d pose = model->geometryPose(shape.geom);
        const auto& balls = finest[shape.link];
        std::size_t missed = 0, last = 0;  // neighbouring points mostly share a ball
        for (const auto& local : shape.points) {
          const Eigen::Vector3d world = pose * local;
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
