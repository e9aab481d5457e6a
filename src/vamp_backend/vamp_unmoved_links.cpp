/*
 * Finds the links that the planned joints leave in place and that touch no obstacle, and returns
 * them as a bit mask. The articulation is first posed at its current joint values, then each
 * covered link is checked for planned joints in its chain and, if there are none, tested by coal
 * against the gathered obstacles. The answer holds for the current base pose, unplanned joint
 * values, scene and collision rules, and must be worked out again when one of them changes.
 * Wherever a link cannot be judged its bit stays clear, so it is not left out.
 */
#include "vamp_backend/vamp_unmoved_links.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <coal/collision_data.h>

#include "collision/allowed_collision_matrix.h"
#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "kinematics/pin_model.h"
#include "pinocchio/multibody.hpp"
#include "vamp_backend/vamp_robot_interface.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

namespace {

using Body = collision_detection::coal::COALObjectPtr<double>;

// Everything the articulation's links may meet that is not the articulation
// itself: objects, other articulations' links, bodies attached to others.
std::vector<Body> obstaclesOf(const PlanningWorldTpl<double>& world,
                              const std::string& articulation_name) {
  std::vector<Body> obstacles;
  for (const auto& name : world.getObjectNames()) {
    if (!world.isObjectAttached(name)) {
      if (auto object = world.getObject(name)) obstacles.push_back(std::move(object));
      continue;
    }
    const auto body = world.getAttachedObject(name);
    if (!body) continue;
    // A body attached without a carrier is still kept as an obstacle; only one carried by the
    // planned articulation is dropped.
    const auto& carrier = body->getAttachedArticulation();
    // The arm's own body is the module's attachment, checked on spheres.
    if (carrier && carrier->getName() == articulation_name) continue;
    obstacles.push_back(body->getObject());
  }
  for (const auto& name : world.getArticulationNames()) {
    if (name == articulation_name) continue;
    const auto other = world.getArticulation(name);
    if (!other) continue;
    for (const auto& link : other->getCOALModel()->getCollisionObjects()) obstacles.push_back(link);
  }
  return obstacles;
}

bool touchesAny(const Body& link, const std::vector<Body>& obstacles,
                const collision_detection::AllowedCollisionMatrix& acm) {
  // The default request stops at the first contact, which is enough for a yes or no.
  const ::coal::CollisionRequest request;
  for (const auto& obstacle : obstacles) {
    // A pair without an entry is tested like a forbidden one; only ALLOWED skips the test.
    const auto permission = acm.getAllowedCollision(link->name, obstacle->name);
    if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) continue;
    ::coal::CollisionResult result;
    if (collision_detection::coal::collide<double>(link, obstacle, request, result) > 0)
      return true;
  }
  return false;
}

}  // namespace

std::uint64_t unmovedFreeLinks(const PlanningWorldTpl<double>& world,
                               const std::string& articulation_name,
                               const VampRobotInterface& robot) {
  const auto art = requireArticulation(&world, articulation_name, "VAMP backend");
  // The links' coal objects where the current base pose puts them.
  art->setQpos(art->getCurrQpos(), true);
  const auto& pin = *art->getPinocchioModel();
  const auto& model = *art->getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  const auto& user_links = art->getUserLinkNames();
  // Ties user link names to collision objects, because the cover lists links by name while coal
  // keeps them in its own order.
  std::map<std::string, Body> object_of_link;
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i)
    object_of_link[user_links[user_index[i]]] = objects[i];
  const auto& planned = art->getMoveGroupJointIndices();
  const std::set<std::size_t> planned_joints(planned.begin(), planned.end());

  const auto obstacles = obstaclesOf(world, articulation_name);
  const auto& acm = *world.getAllowedCollisionMatrix();
  const auto& links = robot.cover().link_names;
  std::uint64_t left_out = 0;
  // The mask has 64 bits, so links past the first 64 are never left out.
  for (std::size_t l = 0; l < links.size() && l < 64; ++l) {
    const std::string name(links[l]);
    const auto object = object_of_link.find(name);
    const std::string frame = art->toPrefixedName(name);
    // Without a collision object or a frame nothing can be shown about the link.
    if (object == object_of_link.end() || !pin.model().existFrame(frame)) continue;
    const auto chain = pin.getChainJointIndex(frame);
    // One planned joint anywhere between the root and the link is enough to move it. Both index
    // lists use the same joint numbering.
    const bool moved = std::any_of(chain.begin(), chain.end(), [&planned_joints](std::size_t j) {
      return planned_joints.count(j) > 0;
    });
    // The joint test comes first, so the costlier mesh checks run only for links that stay put.
    if (moved || touchesAny(object->second, obstacles, acm)) continue;
    // The one is widened before shifting, since an int could not be shifted to the upper bits;
    // link 3 sets the value 8.
    left_out |= std::uint64_t{1} << l;
  }
  return left_out;
}

}  // namespace qel::vamp_backend
