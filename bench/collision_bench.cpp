// Panda self-collision plus ten boxes through the collision model, against
// the same checks written directly on coal over the same shapes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <coal/broadphase/broadphase_callbacks.h>
#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/collision.h>
#include <coal/shape/geometric_shapes.h>

#include "collision/allowed_collision_matrix.h"
#include "collision/coal_model.h"
#include "kinematics/pin_model.h"
#include "pinocchio/multibody.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qel::Pose;
using Model = qel::collision_detection::coal::COALModel;
using Object = qel::collision_detection::coal::COALObject<double>;

// The bare callback: skip shapes of one link and unchecked link pairs, stop
// at the first contact.
struct BareCallback : coal::CollisionCallBackBase {
  // Maps each robot shape to its link index. The pointer is not owned and, like checked and links,
  // must be set before the first query.
  const std::unordered_map<const coal::CollisionObject*, int>* link_of = nullptr;
  // Flat links x links table, row by row, with the smaller index as the row. With 11 links, pair
  // (5, 2) is looked up at 2 * 11 + 5 = 27.
  const std::vector<char>* checked = nullptr;
  int links = 0;
  coal::CollisionRequest request;
  coal::CollisionResult result;

  // The manager calls this at the start of each query, which lets one callback object serve them
  // all. Without the clear, a contact from an earlier query would count as a hit in the next.
  void init() override { result.clear(); }
  bool collide(coal::CollisionObject* o1, coal::CollisionObject* o2) override {
    const auto a = link_of->find(o1);
    const auto b = link_of->find(o2);
    // Filtering applies only when both shapes belong to the robot. A box is not in the map, so a
    // robot-box pair goes straight to the narrow phase.
    if (a != link_of->end() && b != link_of->end()) {
      if (a->second == b->second) return false;
      const int lo = std::min(a->second, b->second), hi = std::max(a->second, b->second);
      if (!(*checked)[static_cast<size_t>(lo * links + hi)]) return false;
    }
    coal::collide(o1, o2, request, result);
    // Returning true ends the traversal at the first contact; the false returns above merely skip
    // a pair and let it go on.
    return result.isCollision();
  }
};

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
  const std::string robots = QEL_ROBOTS_DIR;
  std::ifstream file(robots + "/panda_description/urdf/panda.urdf");
  std::stringstream urdf;
  urdf << file.rdbuf();
  auto pin = std::make_shared<qel::pin::PinModel>(urdf.str(), robots + "/../..",
                                                  Eigen::Vector3d(0, 0, -9.81),
                                                  qel::pin::PinModel::FromXMLTag{});
  auto model = std::make_shared<Model>(pin, robots + "/panda_description/srdf/panda.srdf");
  auto acm = std::make_shared<qel::collision_detection::AllowedCollisionMatrix>();

  // Ten boxes on a ring around the arm, some within reach.
  std::vector<std::shared_ptr<Object>> boxes;
  for (int i = 0; i < 10; ++i) {
    const double angle = 2 * M_PI * i / 10;
    // Boxes stand 36 degrees apart, with radii cycling through 0.45, 0.55 and 0.65 m and heights
    // rising by 0.08 m. Box 4, for instance, is at 144 degrees, radius 0.55 m and height 0.52 m.
    const double radius = 0.45 + 0.1 * (i % 3);
    auto shape =
        std::make_shared<coal::CollisionObject>(std::make_shared<coal::Box>(0.1, 0.1, 0.1));
    boxes.push_back(std::make_shared<Object>(
        "box" + std::to_string(i),
        Pose<double>(
            Eigen::Vector3d(radius * std::cos(angle), radius * std::sin(angle), 0.2 + 0.08 * i),
            Eigen::Quaterniond::Identity()),
        std::vector{shape}, std::vector{Pose<double>()}));
  }

  // Random joint vectors and their link poses, computed once for both sides.
  const auto& m = pin->model();
  std::mt19937 rng(3);
  const int samples = 2000;
  std::vector<std::vector<Pose<double>>> poses(samples);
  for (auto& sample : poses) {
    Eigen::VectorXd q(m.nq);
    for (Eigen::Index j = 0; j < m.nq; ++j) {
      // Each coordinate is drawn between its own limits, which must be finite and ordered for the
      // distribution to be valid.
      q[j] = std::uniform_real_distribution<double>(m.lowerPositionLimit[j],
                                                    m.upperPositionLimit[j])(rng);
    }
    pin->computeForwardKinematics(q);
    // Poses are stored in user link order, so sample[l] belongs to user link l. Both sides index
    // the samples that way, and kinematics stays out of the measured time.
    for (size_t l = 0; l < pin->getLinkNames(true).size(); ++l) {
      sample.emplace_back(pin->getLinkPose(l));
    }
  }

  // Bare coal: the model's own shapes in a manager of their own.
  const auto& objects = model->getCollisionObjects();
  const auto& user_index = model->getCollisionLinkUserIndices();
  std::unordered_map<const coal::CollisionObject*, int> link_of;
  coal::DynamicAABBTreeCollisionManager manager;
  for (size_t i = 0; i < objects.size(); ++i) {
    for (const auto& shape : objects[i]->shapes) {
      link_of[shape.get()] = static_cast<int>(i);
      manager.registerObject(shape.get());
    }
  }
  // Builds the tree over the registered shapes; it has to run before the first query.
  manager.setup();
  const int links = static_cast<int>(objects.size());
  std::vector<char> checked(static_cast<size_t>(links * links), 0);
  // Only entry (i, j) is set, while the callback looks up the smaller index first, so this relies
  // on the pairs coming with i < j. Unset entries mean the pair is skipped.
  for (const auto& [i, j] : model->getCollisionPairs()) checked[i * links + j] = 1;
  BareCallback bare;
  bare.link_of = &link_of;
  bare.checked = &checked;
  bare.links = links;

  const coal::CollisionRequest request;
  // Counts colliding checks for one sample, from 0 to 11: one for self-collision as a whole and
  // one for each box touched.
  auto run_model = [&](const std::vector<Pose<double>>& sample) {
    model->updateCollisionObjects(sample);
    int hits = model->checkSelfCollision(request, acm).empty() ? 0 : 1;
    for (const auto& box : boxes)
      hits += model->checkCollisionWith(box, request, acm).empty() ? 0 : 1;
    return hits;
  };
  auto run_bare = [&](const std::vector<Pose<double>>& sample) {
    for (size_t i = 0; i < objects.size(); ++i) {
      // Collision links are numbered differently from user links, so user_index translates i
      // before the pose is fetched.
      const Eigen::Isometry3d link = sample[user_index[i]].toIsometry();
      for (size_t k = 0; k < objects[i]->shapes.size(); ++k) {
        const Eigen::Isometry3d shape = link * objects[i]->shape_poses[k];
        objects[i]->shapes[k]->setTransform(shape.linear(), shape.translation());
        // Setting a transform does not refresh the bounding box. The box must be recomputed here,
        // and then the tree updated, or the broad phase would cull pairs using the previous
        // sample's positions.
        objects[i]->shapes[k]->computeAABB();
      }
    }
    manager.update();
    manager.collide(&bare);
    // The result has to be read before the next query, which clears it.
    int hits = bare.result.isCollision() ? 1 : 0;
    for (const auto& box : boxes) {
      // The box's transform is not set here, so the query relies on the shape already standing at
      // the pose given to its Object.
      manager.collide(box->shapes[0].get(), &bare);
      hits += bare.result.isCollision() ? 1 : 0;
    }
    return hits;
  };

  // Both sides must agree before their times mean anything.
  for (const auto& sample : poses) {
    // Compares the number of hits per sample, not which boxes were hit. This pass also runs both
    // sides once before timing.
    if (run_model(sample) != run_bare(sample)) {
      std::fprintf(stderr, "model and bare coal disagree\n");
      return 1;
    }
  }

  double model_time = 1e300, bare_time = 1e300;
  long model_hits = 0, bare_hits = 0;
  // The two sides alternate within each round and keep their fastest time, which dampens the
  // effect of passing load on the ratio.
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    model_hits = 0;
    for (const auto& sample : poses) model_hits += run_model(sample);
    model_time = std::min(model_time, seconds(start));
    start = Clock::now();
    bare_hits = 0;
    for (const auto& sample : poses) bare_hits += run_bare(sample);
    bare_time = std::min(bare_time, seconds(start));
  }

  std::printf("collision_bench: Panda self check + 10 boxes, %d states (best of 5)\n", samples);
  std::printf("  collision model : %8.2f us/state (%ld colliding checks)\n",
              1e6 * model_time / samples, model_hits);
  std::printf("  bare coal       : %8.2f us/state (%ld colliding checks)\n",
              1e6 * bare_time / samples, bare_hits);
  std::printf("  ratio model/bare: %.3f (target <= 1.3)\n", model_time / bare_time);
  return 0;
}
