/*
 * Answers collision queries in two halves. selfQuery tests planned articulations and their
 * attached bodies against one another pair by pair, while robotQuery tests them against the rest
 * of the world through a cached broad-phase tree. Both take an optional report list: with one they
 * collect contacts, with null they stop at the first and answer yes or no. The public checks are
 * thin wrappers around these two, except the sphere test, which uses neither. Attached bodies are
 * moved to their links before each half runs, and the tree is rebuilt only when the scene version
 * or the planned revision has changed.
 */
#include <algorithm>
#include <stdexcept>

#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/shape/geometric_shapes.h>

#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "collision/collision_callback_robot.h"
#include "world/planning_world.h"
#include "world/shape_checks.h"

namespace qel {

namespace {

using collision_detection::CollisionPermission;
using collision_detection::CollisionReport;

// Skips a pair of world bodies the matrix allows or leaves undecided.
bool skipPair(const collision_detection::AllowedCollisionMatrix& acm, const std::string& a,
              const std::string& b) {
  // A lookup that yields no permission does not skip the pair: without a rule it is tested.
  const auto permission = acm.getAllowedCollision(a, b);
  return permission && *permission != CollisionPermission::DISALLOWED;
}

// Moves the reports to the end of out. A null kind keeps the label each report already has.
void appendRelabelled(std::vector<CollisionReport>& out, std::vector<CollisionReport>&& reports,
                      const char* kind) {
  for (auto& report : reports) {
    if (kind != nullptr) report.kind = kind;
    out.push_back(std::move(report));
  }
}

}  // namespace

// Turns an unknown or unplanned name into an error that names the public operation, for example
// "[checkCollision] Articulation arm is not planned."
template <typename S>
void PlanningWorldTpl<S>::checkPlanned(const char* operation, const std::string& art_name) const {
  if (planned_articulation_map_.count(art_name) == 0) {
    throw std::runtime_error(std::string("[") + operation + "] Articulation " + art_name +
                             " is not planned.");
  }
}

// Tests the selected planned articulations and the bodies they carry among themselves. An empty
// selection means all of them. A pair is tested only if both sides are selected, so contact
// between two robots shows up only when both are named or none is.
template <typename S>
bool PlanningWorldTpl<S>::selfQuery(const ::coal::CollisionRequest& request,
                                    std::vector<std::string> art_names,
                                    std::vector<CollisionReport>* reports) const {
  // Callers pass an empty string for "no particular articulation". Dropping it turns {""} into an
  // empty list, which selects everything; it must happen before checkPlanned, which would look the
  // empty name up.
  art_names.erase(std::remove(art_names.begin(), art_names.end(), std::string()), art_names.end());
  for (const auto& name : art_names) checkPlanned("checkSelfCollision", name);
  updateAttachedBodiesPose();

  const bool all = art_names.empty();
  const auto selected = [&](const std::string& name) {
    return all || std::find(art_names.begin(), art_names.end(), name) != art_names.end();
  };
  std::vector<std::pair<std::string, ArticulationPtr>> articulations;
  // Walking the map instead of the given names keeps a name listed twice from being tested twice,
  // and makes the order of reports independent of the caller's order.
  for (const auto& entry : planned_articulation_map_) {
    if (selected(entry.first)) articulations.emplace_back(entry);
  }
  std::vector<std::pair<std::string, AttachedBodyPtr>> bodies;
  // A body is selected through the articulation that carries it, not through its own name.
  for (const auto& entry : attached_body_map_) {
    if (selected(entry.second->getAttachedArticulation()->getName())) bodies.emplace_back(entry);
  }

  bool any = false;
  // True to stop: a yes/no query has its answer at the first contact.
  const auto take = [&](std::vector<CollisionReport>&& found, const char* kind) {
    if (found.empty()) return false;
    any = true;
    if (!reports) return true;
    appendRelabelled(*reports, std::move(found), kind);
    return false;
  };
  for (size_t a = 0; a < articulations.size(); ++a) {
    const auto& model = articulations[a].second->getCOALModel();
    // The null kind keeps the labels the model gave its own self-collision reports; the calls
    // below overwrite theirs.
    if (take(model->checkSelfCollision(request, collision_matrix_), nullptr)) return true;
    // Starting at a + 1 takes each pair once: three articulations give (0,1), (0,2) and (1,2).
    for (size_t b = a + 1; b < articulations.size(); ++b) {
      if (take(model->checkCollisionWith(articulations[b].second->getCOALModel(), request,
                                         collision_matrix_),
               "self_self")) {
        return true;
      }
    }
    // Each body is tested against every selected articulation, its own carrier included. The
    // matrix passed along holds the touch links, so a gripped object is not reported against the
    // fingers that hold it.
    for (const auto& body : bodies) {
      if (take(model->checkCollisionWith(body.second->getObject(), request, collision_matrix_),
               "self_attached")) {
        return true;
      }
    }
  }

  for (size_t i = 0; i < bodies.size(); ++i) {
    for (size_t j = i + 1; j < bodies.size(); ++j) {
      const std::string& first = bodies[i].first;
      const std::string& second = bodies[j].first;
      // These pairs go straight to the narrow phase and not through a model's check, so the matrix
      // has to be asked here.
      if (skipPair(*collision_matrix_, first, second)) continue;
      ::coal::CollisionResult result;
      collision_detection::coal::collide<S>(bodies[i].second->getObject(),
                                            bodies[j].second->getObject(), request, result);
      if (!result.isCollision()) continue;
      any = true;
      if (!reports) return true;
      CollisionReport report;
      report.result = result;
      report.kind = "attached_attached";
      // An attached body has one name and no links, so it fills both the object and the link
      // field.
      report.first_object = report.first_link = first;
      report.second_object = report.second_link = second;
      reports->push_back(std::move(report));
    }
  }
  return any;
}

template <typename S>
std::vector<collision_detection::CollisionReport> PlanningWorldTpl<S>::checkSelfCollision(
    const ::coal::CollisionRequest& request, std::vector<std::string> art_names) const {
  std::vector<CollisionReport> reports;
  selfQuery(request, std::move(art_names), &reports);
  return reports;
}

// Returns the tree of everything the robots can hit: links of unplanned articulations and objects
// that are not attached. It also fills robot_query_table_, so the table is valid only after this
// call. Both work with raw shape pointers, so a change that adds, removes or attaches shapes has
// to raise one of the two counters compared here; otherwise stale pointers stay in use.
template <typename S>
::coal::DynamicAABBTreeCollisionManager& PlanningWorldTpl<S>::worldSideManager() const {
  if (world_side_manager_ && world_side_scene_version_ == scene_version_ &&
      world_side_planned_revision_ == planned_revision_) {
    // Unplanned robots move their links without a scene change when their
    // base moves: the tree refits to the shapes' current boxes.
    world_side_manager_->update();
    return *world_side_manager_;
  }
  // The query side first, so that its bodies are the table's rows.
  robot_query_table_.clear();
  for (const auto& [name, articulation] : planned_articulation_map_) {
    for (const auto& link : articulation->getCOALModel()->getCollisionObjects()) {
      for (const auto& shape : link->shapes) robot_query_table_.addShape(shape.get());
    }
  }
  for (const auto& [name, body] : attached_body_map_) {
    for (const auto& shape : body->getObject()->shapes) robot_query_table_.addShape(shape.get());
  }
  // Ends the rows: shapes added after this call belong to the world side.
  robot_query_table_.closeRows();

  // Robots take part through their links' own coal objects, so they stand
  // where the links stand. One bulk registration builds the tree in one
  // pass (and an empty world registers nothing, which the tree does not
  // expect).
  auto manager = std::make_shared<::coal::DynamicAABBTreeCollisionManager>();
  std::vector<::coal::CollisionObject*> world_shapes;
  for (const auto& [name, articulation] : articulation_map_) {
    // Planned articulations and attached objects are on the query side already. Leaving them in
    // the tree would make a robot collide with itself.
    if (planned_articulation_map_.count(name) != 0) continue;
    for (const auto& link : articulation->getCOALModel()->getCollisionObjects()) {
      for (const auto& shape : link->shapes) world_shapes.push_back(shape.get());
    }
  }
  for (const auto& [name, object] : object_map_) {
    if (attached_body_map_.count(name) != 0) continue;
    for (const auto& shape : object->shapes) {
      // The tree is built from the box stored in each shape, so the box has to match the shape's
      // current pose before registration.
      shape->computeAABB();
      world_shapes.push_back(shape.get());
    }
  }
  for (const auto* shape : world_shapes) robot_query_table_.addShape(shape);
  if (!world_shapes.empty()) manager->registerObjects(world_shapes);
  manager->setup();
  world_side_manager_ = std::move(manager);
  // The counters are stored last. If the build throws halfway, they still differ from the current
  // ones and the next call starts over.
  world_side_scene_version_ = scene_version_;
  world_side_planned_revision_ = planned_revision_;
  return *world_side_manager_;
}

// Tests the shapes of the planned articulations and of their attached bodies against the
// world-side tree. An empty art_name means all of them; otherwise only that articulation and the
// bodies it carries are queried. Each queried shape gives at most one report.
template <typename S>
bool PlanningWorldTpl<S>::robotQuery(const ::coal::CollisionRequest& request,
                                     const std::string& art_name,
                                     std::vector<CollisionReport>* reports) const {
  if (!art_name.empty()) checkPlanned("checkRobotCollision", art_name);
  updateAttachedBodiesPose();
  ::coal::DynamicAABBTreeCollisionManager& manager = worldSideManager();
  // Has to follow worldSideManager, which may just have rebuilt the table. It runs on every query,
  // also when the tree is reused, so that the table reflects the matrix as it is now.
  robot_query_table_.refresh(*collision_matrix_);
  collision_detection::coal::CollisionCallbackRobot callback(request, robot_query_table_,
                                                             collision_matrix_);
  using Callback = collision_detection::coal::CollisionCallbackRobot;

  bool any = false;
  // True to stop: a yes/no query has its answer at the first contact.
  const auto query = [&](const std::vector<std::shared_ptr<::coal::CollisionObject>>& shapes,
                         const char* kind, const std::string& first_object) {
    for (const auto& shape : shapes) {
      // One callback serves all shapes, so it is reset each time; a contact left from the previous
      // shape would otherwise count for this one.
      callback.init();
      callback.setQuery(shape.get(), robot_query_table_.bodyOf(shape.get()));
      manager.collide(shape.get(), &callback);
      if (!callback.result.isCollision()) continue;
      any = true;
      if (!reports) return true;
      // The broad phase hands a pair over in either order; the queried
      // shape's side comes first in the report, the world's second.
      const bool swapped = callback.second == shape.get() && callback.first != shape.get();
      CollisionReport report;
      report.result = callback.result;
      report.kind = kind;
      report.first_object = first_object;
      // If the finger is queried and the callback holds (table, finger), swapped is true and the
      // report reads finger first, table second.
      report.first_link = Callback::nameOf(swapped ? callback.second : callback.first);
      report.second_link = Callback::nameOf(swapped ? callback.first : callback.second);
      // The world side is known by one name only, so for an unplanned robot the object field holds
      // the link's name, not the articulation's.
      report.second_object = report.second_link;
      reports->push_back(std::move(report));
    }
    return false;
  };

  for (const auto& [name, articulation] : planned_articulation_map_) {
    if (!art_name.empty() && name != art_name) continue;
    const auto& model = articulation->getCOALModel();
    for (const auto& link : model->getCollisionObjects()) {
      // Despite the label, these are contacts between a planned robot's links and the world,
      // unplanned robots included.
      if (query(link->shapes, "self_articulation", model->getName())) return true;
    }
  }
  for (const auto& [name, body] : attached_body_map_) {
    if (!art_name.empty() && body->getAttachedArticulation()->getName() != art_name) continue;
    if (query(body->getObject()->shapes, "attached_world", name)) return true;
  }
  return any;
}

template <typename S>
std::vector<collision_detection::CollisionReport> PlanningWorldTpl<S>::checkRobotCollision(
    const ::coal::CollisionRequest& request, std::string art_name) const {
  std::vector<CollisionReport> reports;
  robotQuery(request, art_name, &reports);
  return reports;
}

// Lists the self-collision reports first, then those against the world. other_art_names widens
// only the self part; the world part looks at art_name alone, or at all planned articulations if
// it is empty.
template <typename S>
std::vector<collision_detection::CollisionReport> PlanningWorldTpl<S>::checkCollision(
    const ::coal::CollisionRequest& request, std::string art_name,
    std::vector<std::string> other_art_names) const {
  // selfQuery would reject a bad name as well, but under the name checkSelfCollision.
  if (!art_name.empty()) checkPlanned("checkCollision", art_name);
  for (const auto& name : other_art_names) checkPlanned("checkCollision", name);
  std::vector<std::string> self_names;
  self_names.reserve(other_art_names.size() + 1);
  // May be empty, and selfQuery then drops it: with no other names all articulations are checked,
  // with others only those.
  self_names.push_back(art_name);
  self_names.insert(self_names.end(), other_art_names.begin(), other_art_names.end());
  auto reports = checkSelfCollision(request, std::move(self_names));
  robotQuery(request, art_name, &reports);
  return reports;
}

template <typename S>
bool PlanningWorldTpl<S>::isStateColliding(std::string art_name) const {
  if (!art_name.empty()) checkPlanned("isStateColliding", art_name);
  const ::coal::CollisionRequest request;
  // The world query runs only if the self query found nothing. Null report lists make both stop at
  // their first contact.
  return selfQuery(request, {art_name}, nullptr) || robotQuery(request, art_name, nullptr);
}

// An unknown name throws out_of_range, and a known but unplanned one runtime_error from
// robotQuery. The first check also stops an empty name from being read as "all". Bodies carried by
// the articulation take part, and unplanned robots count as objects.
template <typename S>
bool PlanningWorldTpl<S>::isRobotCollidingWithObjects(const std::string& art_name) const {
  if (articulation_map_.count(art_name) == 0) {
    throw std::out_of_range("Articulation with name " + art_name + " not found");
  }
  return robotQuery(::coal::CollisionRequest(), art_name, nullptr);
}

// Moves the articulation to qpos and tests its links against a temporary sphere that is never
// added to the world. The joint values are not put back afterwards. Attached bodies and the
// collision matrix play no part.
template <typename S>
bool PlanningWorldTpl<S>::isRobotCollidingWithSphere(const std::string& art_name,
                                                     const std::vector<S>& qpos,
                                                     const Vector3& center, S radius) const {
  // Checked before the articulation moves.
  requirePositiveFinite("isRobotCollidingWithSphere", "radius", std::string("sphere"), radius);
  if (!center.allFinite()) {
    throw std::invalid_argument("isRobotCollidingWithSphere: centre of the sphere is not finite");
  }
  setQpos(art_name, Eigen::Map<const VectorX>(qpos.data(), static_cast<Eigen::Index>(qpos.size())));
  auto shape = std::make_shared<::coal::CollisionObject>(std::make_shared<::coal::Sphere>(radius));
  // The object's pose carries the centre; its single shape sits at the object's origin, hence the
  // one identity pose beside it.
  const auto sphere =
      std::make_shared<COALObject>("sphere", Pose<S>(center, Eigen::Quaternion<S>::Identity()),
                                   std::vector<std::shared_ptr<::coal::CollisionObject>>{shape},
                                   std::vector<Pose<S>>{Pose<S>()});
  // Only the named articulation's links: the question is whether that robot,
  // at these joint values, reaches into the sphere.
  const ::coal::CollisionRequest request;
  for (const auto& link : articulation_map_.at(art_name)->getCOALModel()->getCollisionObjects()) {
    ::coal::CollisionResult result;
    if (collision_detection::coal::collide<S>(link, sphere, request, result) > 0) return true;
  }
  return false;
}

// The class itself is instantiated in planning_world.cpp; these are the
// members defined here.
using World = PlanningWorldTpl<double>;
// As with the attach members, other sources link to these instantiations, so a member defined
// above without a line here is missing for them.
template void World::checkPlanned(const char*, const std::string&) const;
template ::coal::DynamicAABBTreeCollisionManager& World::worldSideManager() const;
template bool World::selfQuery(const ::coal::CollisionRequest&, std::vector<std::string>,
                               std::vector<CollisionReport>*) const;
template bool World::robotQuery(const ::coal::CollisionRequest&, const std::string&,
                                std::vector<CollisionReport>*) const;
template std::vector<CollisionReport> World::checkSelfCollision(const ::coal::CollisionRequest&,
                                                                std::vector<std::string>) const;
template std::vector<CollisionReport> World::checkRobotCollision(const ::coal::CollisionRequest&,
                                                                 std::string) const;
template std::vector<CollisionReport> World::checkCollision(const ::coal::CollisionRequest&,
                                                            std::string,
                                                            std::vector<std::string>) const;
template bool World::isStateColliding(std::string) const;
template bool World::isRobotCollidingWithObjects(const std::string&) const;
template bool World::isRobotCollidingWithSphere(const std::string&, const std::vector<double>&,
                                                const Vector3&, double) const;

}  // namespace qel
