// Configuration checks of the robot modules against coal's narrow phase on
// the same spheres and obstacles, over random states. The checks are the
// kernels of the library's robot units, reached through their raw kernels;
// this unit compiles the modules' sphere kinematics and tables only.
#include <gtest/gtest.h>

#include <coal/collision_object.h>
#include <coal/distance.h>
#include <coal/shape/geometric_shapes.h>
#include <Eigen/Geometry>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "vamp/robots/fetch.hh"
#include "vamp/robots/panda.hh"
#include "vamp/robots/ridgeback_ur10e.hh"
#include "vamp/robots/ur5.hh"
#include "vamp_backend/vamp_robot_kernels.h"
#include "vamp_backend/vamp_robot_units.h"
#include "vamp_test_util.h"

namespace vamp {
namespace {

struct Obstacle {
  std::shared_ptr<coal::CollisionGeometry> shape;
  coal::Transform3s pose;
  double bound;  // radius of a ball about pose's origin holding the shape
};

// Random boxes (rotated), capsules and spheres within reach of the robot,
// in both forms.
void randomScene(std::mt19937& gen, float reach, test::Env& env, std::vector<Obstacle>& obstacles) {
  std::uniform_real_distribution<float> u(-1, 1);
  auto centre = [&]() {
    return Eigen::Vector3f(reach * u(gen), reach * u(gen), 0.5f * reach * (u(gen) + 1));
  };
  for (int k = 0; k < 4; ++k) {
    const Eigen::Vector3f c = centre();
    const Eigen::Matrix3f r =
        Eigen::AngleAxisf(3.0f * u(gen), Eigen::Vector3f(u(gen), u(gen), u(gen)).normalized())
            .toRotationMatrix();
    const Eigen::Vector3f h(0.02f + 0.15f * (u(gen) + 1), 0.02f + 0.15f * (u(gen) + 1),
                            0.01f + 0.1f * (u(gen) + 1));
    env.cuboids.emplace_back(c.x(), c.y(), c.z(), r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1),
                             r(2, 1), r(0, 2), r(1, 2), r(2, 2), h.x(), h.y(), h.z());
    obstacles.push_back({std::make_shared<coal::Box>(2.0 * h.cast<double>()),
                         coal::Transform3s(r.cast<double>(), c.cast<double>()), h.norm()});
  }
  for (int k = 0; k < 2; ++k) {
    const Eigen::Vector3f a = centre();
    const Eigen::Vector3f d = 0.3f * Eigen::Vector3f(u(gen), u(gen), u(gen));
    const float radius = 0.02f + 0.05f * (u(gen) + 1);
    env.capsules.emplace_back(a.x(), a.y(), a.z(), a.x() + d.x(), a.y() + d.y(), a.z() + d.z(),
                              radius);
    const Eigen::Matrix3f r =
        Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), d).toRotationMatrix();
    obstacles.push_back({std::make_shared<coal::Capsule>(radius, d.norm()),
                         coal::Transform3s(r.cast<double>(), (a + d / 2).cast<double>()),
                         d.norm() / 2 + radius});
  }
  for (int k = 0; k < 2; ++k) {
    const Eigen::Vector3f c = centre();
    const float radius = 0.03f + 0.08f * (u(gen) + 1);
    env.spheres.emplace_back(c.x(), c.y(), c.z(), radius);
    obstacles.push_back({std::make_shared<coal::Sphere>(radius),
                         coal::Transform3s(Eigen::Vector3d(c.cast<double>())), radius});
  }
}

template <typename Robot>
void expectAgreesWithCoal(unsigned seed, float reach,
                          std::unique_ptr<qel::vamp_backend::VampRobotKernels> kernels) {
  SCOPED_TRACE(Robot::name);
  ASSERT_EQ(kernels->laneCount(), 4u);
  std::mt19937 gen(seed);
  int compared = 0, colliding = 0, near = 0, fine_compared = 0;
  for (int scene = 0; scene < 10; ++scene) {
    test::Env env;
    std::vector<Obstacle> obstacles;
    randomScene(gen, reach, env, obstacles);
    kernels->setEnvironment(env);
    for (int k = 0; k < 10; ++k) {
      typename Robot::Configuration qs[4];
      std::vector<float> block;
      for (auto& q : qs) {
        q = test::randomConfiguration<Robot>(gen);
        block.insert(block.end(), q.begin(), q.end());
      }
      const unsigned mask = kernels->coarseMask(block.data());
      // With a finer level a lane is refused only where both levels touch.
      const unsigned both = kernels->mask(block.data(), nullptr, false);
      for (int lane = 0; lane < 4; ++lane) {
        const auto spheres = Robot::sphere_fk(qs[lane]);
        std::vector<coal::Sphere> shapes;
        for (const auto& s : spheres) shapes.emplace_back(s.r);
        auto pose = [&](std::size_t i) {
          return coal::Transform3s(Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z));
        };
        // Smallest signed distance over the pairs the module tests, and per
        // item: a link against the obstacles (its index), a link pair.
        double closest = INFINITY;
        constexpr std::size_t n_links = Robot::n_links;
        auto link_pair = [](std::size_t a, std::size_t b) {
          return n_links + std::min(a, b) * n_links + std::max(a, b);
        };
        std::vector<double> coarse_item(n_links + n_links * n_links, INFINITY);
        auto pair = [&](std::size_t item, const coal::CollisionGeometry* a,
                        const coal::Transform3s& pa, const coal::CollisionGeometry* b,
                        const coal::Transform3s& pb) {
          coal::DistanceRequest req;
          coal::DistanceResult res;
          coal::distance(a, pa, b, pb, req, res);
          closest = std::min(closest, res.min_distance);
          coarse_item[item] = std::min(coarse_item[item], res.min_distance);
        };
        // Pairs whose bounding balls are clear by more than the near band
        // cannot decide the sign or the nearness: coal judges the rest.
        auto far = [&](std::size_t i, const Eigen::Vector3d& c, double r) {
          return (Eigen::Vector3d(spheres[i].x, spheres[i].y, spheres[i].z) - c).norm() -
                     spheres[i].r - r >
                 0.01;
        };
        for (std::size_t i = 0; i < Robot::n_spheres; ++i)
          for (const auto& o : obstacles)
            if (!far(i, o.pose.getTranslation(), o.bound))
              pair(Robot::sphere_link_index[i], &shapes[i], pose(i), o.shape.get(), o.pose);
        for (const auto& gp : Robot::self_group_pairs) {
          const auto& A = Robot::groups[gp.a];
          const auto& B = Robot::groups[gp.b];
          const std::size_t item =
              link_pair(Robot::sphere_link_index[A.first], Robot::sphere_link_index[B.first]);
          for (std::size_t i = A.first; i < A.first + A.count; ++i)
            for (std::size_t j = B.first; j < B.first + B.count; ++j)
              if (!far(i, Eigen::Vector3d(spheres[j].x, spheres[j].y, spheres[j].z), spheres[j].r))
                pair(item, &shapes[i], pose(i), &shapes[j], pose(j));
        }
        if (std::fabs(closest) < 1e-4) {
          ++near;
          continue;
        }
        ++compared;
        colliding += closest < 0;
        EXPECT_EQ(((mask >> lane) & 1u) != 0, closest < 0) << "scene " << scene << " lane " << lane;
        if constexpr (Robot::has_fine_level) {
          // The finest level on the same obstacles and the links of the same
          // pairs, item by item: a lane is refused where some link, or link
          // pair, touches at both levels.
          const auto finest = Robot::finest_sphere_fk(qs[lane]);
          std::vector<double> fine_item(coarse_item.size(), INFINITY);
          auto fine_pair = [&](std::size_t link, const collision::Sphere<float>& a,
                               const coal::CollisionGeometry* b, const coal::Transform3s& pb) {
            const coal::Sphere sa(a.r);
            coal::DistanceRequest req;
            coal::DistanceResult res;
            coal::distance(&sa, coal::Transform3s(Eigen::Vector3d(a.x, a.y, a.z)), b, pb, req, res);
            fine_item[link] = std::min(fine_item[link], res.min_distance);
          };
          // Only the sign and nearness of the distance count: a pair whose
          // bounds are more than the near band apart cannot change either.
          auto centre = [](const collision::Sphere<float>& s) {
            return Eigen::Vector3d(s.x, s.y, s.z);
          };
          auto apart = [&](const collision::Sphere<float>& s, const Eigen::Vector3d& c, double r) {
            return (centre(s) - c).norm() - s.r - r > 1e-4;
          };
          for (const auto& [link, s] : finest)
            for (const auto& o : obstacles)
              if (fine_item[link] >= -1e-4 && !apart(s, o.pose.getTranslation(), o.bound))
                fine_pair(link, s, o.shape.get(), o.pose);
          std::vector<std::vector<collision::Sphere<float>>> of_link(Robot::n_links);
          for (const auto& [link, s] : finest) of_link[link].push_back(s);
          // Per link, a ball about its spheres' mean that holds them all.
          std::vector<std::pair<Eigen::Vector3d, double>> bound(Robot::n_links,
                                                                {Eigen::Vector3d::Zero(), 0.0});
          for (std::size_t l = 0; l < Robot::n_links; ++l) {
            if (of_link[l].empty()) continue;
            for (const auto& s : of_link[l])
              bound[l].first += centre(s) / double(of_link[l].size());
            for (const auto& s : of_link[l])
              bound[l].second =
                  std::max(bound[l].second, (centre(s) - bound[l].first).norm() + s.r);
          }
          std::vector<std::pair<std::size_t, std::size_t>> links;
          for (const auto& gp : Robot::self_group_pairs) {
            const std::pair<std::size_t, std::size_t> k(
                Robot::sphere_link_index[Robot::groups[gp.a].first],
                Robot::sphere_link_index[Robot::groups[gp.b].first]);
            if (std::find(links.begin(), links.end(), k) == links.end()) links.push_back(k);
          }
          // Two balls are apart by their centres' distance less their radii;
          // once the answer is a clear overlap, more pairs cannot change it.
          for (const auto& [a, b] : links) {
            if (of_link[a].empty() || of_link[b].empty() ||
                (bound[a].first - bound[b].first).norm() - bound[a].second - bound[b].second > 1e-4)
              continue;
            double& item = fine_item[link_pair(a, b)];
            for (const auto& sa : of_link[a]) {
              if (apart(sa, bound[b].first, bound[b].second)) continue;
              for (const auto& sb : of_link[b]) {
                if (item < -1e-4) break;
                item = std::min(item, (centre(sa) - centre(sb)).norm() - sa.r - sb.r);
              }
            }
          }
          bool refused = false, undecided = false;
          for (std::size_t k = 0; k < fine_item.size(); ++k) {
            const double c = coarse_item[k], f = fine_item[k];
            undecided |= (std::fabs(c) < 1e-4 && f < 1e-4) || (c < 1e-4 && std::fabs(f) < 1e-4);
            refused |= c < 0 && f < 0;
          }
          if (undecided) continue;
          ++fine_compared;
          EXPECT_EQ(((both >> lane) & 1u) != 0, refused)
              << "scene " << scene << " lane " << lane << " (finest level)";
        } else {
          EXPECT_EQ(both, mask);
        }
      }
    }
  }
  if constexpr (Robot::has_fine_level) {
    EXPECT_GT(fine_compared, 300);
  }
  EXPECT_GT(compared, 350);
  EXPECT_GT(colliding, 40);
  EXPECT_LT(colliding, compared - 40);
}

namespace units = qel::vamp_backend::units;

TEST(CoalAgreementTest, Panda) {
  expectAgreesWithCoal<robots::Panda>(1, 0.8f, units::panda_sse_kernels());
}
TEST(CoalAgreementTest, UR5) {
  expectAgreesWithCoal<robots::UR5>(2, 0.9f, units::ur5_sse_kernels());
}
TEST(CoalAgreementTest, Fetch) {
  expectAgreesWithCoal<robots::Fetch>(3, 1.2f, units::fetch_sse_kernels());
}
TEST(CoalAgreementTest, RidgebackUR10e) {
  expectAgreesWithCoal<robots::RidgebackUR10e>(4, 2.0f, units::ridgeback_ur10e_sse_kernels());
}

}  // namespace
}  // namespace vamp
