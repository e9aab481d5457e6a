#pragma once

// A Panda planning world with a plate under its hand, and the same robot
// loaded apart with the plate as a coal box of its own, so that answers of
// the backend are re-checked on the link meshes, not by the backend.

#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "collision/coal_model.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_test_robots.h"

namespace qel::vamp_backend::test {

inline double largestChange(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(b[j] - a[j]));
  return m;
}

inline std::vector<double> along(const std::vector<double>& a, const std::vector<double>& b,
                                 double t) {
  std::vector<double> q(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) q[j] = a[j] + (b[j] - a[j]) * t;
  return q;
}

struct PlateScene {
  using State = std::vector<double>;

  std::shared_ptr<PlanningWorld> world = std::make_shared<PlanningWorld>();
  std::shared_ptr<VampBackend> backend;
  std::shared_ptr<Articulation> probe = makeRobot("panda", "probe");
  std::unique_ptr<coal::CollisionObject> plate;

  PlateScene() {
    world->addArticulation(makeRobot("panda", "panda"), true);
    backend = VampBackend::create(world, "panda", "panda");
  }
  // A plate `gap` below the hand's lowest point at a, under the hand's way
  // from a to b with `spare` metres along x and y beyond it, clear of the
  // rest of the arm.
  void plateBelowHand(double gap, const State& a, const State& b, double spare_x = 0.3,
                      double spare_y = 0.3) {
    if (world->hasObject("plate")) world->removeObject("plate");
    const Eigen::Vector3d from = backend->endEffectorPose(a).topRightCorner<3, 1>();
    const Eigen::Vector3d to = backend->endEffectorPose(b).topRightCorner<3, 1>();
    const Eigen::Vector3d mid = 0.5 * (from + to);
    const Eigen::Vector3d size(spare_x + std::abs(to.x() - from.x()),
                               spare_y + std::abs(to.y() - from.y()), 0.01);
    const Eigen::Vector3d centre(mid.x(), mid.y(), from.z() - 0.12 - gap);
    world->addBox("plate", size, Pose<double>(centre, Eigen::Quaterniond::Identity()));
    plate = std::make_unique<coal::CollisionObject>(
        std::make_shared<coal::Box>(size), coal::Transform3s(coal::Matrix3s::Identity(), centre));
    backend->refreshIfStale();
  }
  // Whether a link mesh of the probe meets the plate at q.
  bool meshesMeetPlate(const State& q) {
    probe->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), Eigen::Index(q.size())));
    const coal::CollisionRequest request;
    for (const auto& link : probe->getCOALModel()->getCollisionObjects())
      for (const auto& shape : link->shapes) {
        coal::CollisionResult result;
        if (coal::collide(shape.get(), plate.get(), request, result) > 0) return true;
      }
    return false;
  }
  // The meshes along a -> b at 0.5 mrad steps, ends included, are clear of the plate.
  bool freeAtFineSteps(const State& a, const State& b) {
    const int n = std::max(1, int(std::ceil(largestChange(a, b) / 0.0005)));
    for (int i = 0; i <= n; ++i)
      if (meshesMeetPlate(along(a, b, double(i) / n))) return false;
    return true;
  }
};

}  // namespace qel::vamp_backend::test
