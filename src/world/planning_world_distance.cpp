/*
 * Finds how near the planned robots and what they carry are to contact, as a minimum over pairs of
 * shapes. One scan stays inside the robot side: planned articulations with themselves, with each
 * other and with attached bodies, and the bodies among themselves. The other sets planned
 * articulations and attached bodies against the unplanned articulations and the unattached
 * objects. Both refresh the attached bodies' poses first, then fold each candidate report into one
 * running best. The combined query returns the nearer of the two reports, and the scalar queries
 * keep just its number.
 */
#include <iostream>
#include <string>

#include "collision/coal_model.h"
#include "collision/coal_utils.h"
#include "common/console.h"
#include "world/planning_world.h"

namespace qel {

namespace {

using collision_detection::CollisionPermission;
using collision_detection::DistanceReport;

// A pair without an entry in the matrix is measured. Any entry other than DISALLOWED takes the
// pair out of the minimum.
bool skipPair(const collision_detection::AllowedCollisionMatrix& acm, const std::string& a,
              const std::string& b) {
  const auto permission = acm.getAllowedCollision(a, b);
  return permission && *permission != CollisionPermission::DISALLOWED;
}

// Ties keep the earlier candidate.
void takeIfCloser(DistanceReport& best, const DistanceReport& candidate, const char* kind) {
  // A NaN distance compares false here, so it cannot displace a real one.
  if (candidate.distance < best.distance) {
    best = candidate;
    // A null kind keeps the label the candidate arrived with; callers pass one when the label
    // should tell the pair's role in the world.
    if (kind != nullptr) best.kind = kind;
  }
}

// Measures two objects that belong to no articulation, which therefore have no model to ask. The
// caller applies the collision matrix beforehand, as this function does not see it.
template <typename S>
void takeObjectPairIfCloser(DistanceReport& best,
                            const std::shared_ptr<collision_detection::coal::COALObject<S>>& a,
                            const std::string& a_name,
                            const std::shared_ptr<collision_detection::coal::COALObject<S>>& b,
                            const std::string& b_name, const ::coal::DistanceRequest& request,
                            const char* kind) {
  DistanceReport candidate;
  // coal only overwrites a result with a smaller distance, so each pair has to start from a
  // cleared one.
  candidate.result.clear();
  candidate.distance =
      static_cast<double>(collision_detection::coal::distance<S>(a, b, request, candidate.result));
  candidate.kind = kind;
  // There is no link to report for such an object, so its name fills the link field as well.
  candidate.first_object = candidate.first_link = a_name;
  candidate.second_object = candidate.second_link = b_name;
  takeIfCloser(best, candidate, nullptr);
}

}  // namespace

template <typename S>
collision_detection::DistanceReport PlanningWorldTpl<S>::distanceSelf(
    const ::coal::DistanceRequest& request) const {
  // An attached body's pose is driven by its link. Without this step the scan could measure bodies
  // where they were at an earlier robot state.
  updateAttachedBodiesPose();
  // The copy gives the map's entries an index, which the pair loop at the end needs.
  std::vector<std::pair<std::string, AttachedBodyPtr>> bodies(attached_body_map_.begin(),
                                                              attached_body_map_.end());
  // When there is no pair to measure, this default report is returned unchanged.
  DistanceReport best;
  for (const auto& [name, articulation] : planned_articulation_map_) {
    const auto& model = articulation->getCOALModel();
    takeIfCloser(best, model->distanceSelf(request, collision_matrix_), nullptr);
    // Two planned articulations are measured once from each side; if both give the same distance,
    // the first visit's report stays.
    for (const auto& [other_name, other] : planned_articulation_map_) {
      if (other_name == name) continue;
      takeIfCloser(best, model->distanceWith(other->getCOALModel(), request, collision_matrix_),
                   "self_self");
    }
    for (const auto& body : bodies) {
      takeIfCloser(best, model->distanceWith(body.second->getObject(), request, collision_matrix_),
                   "self_attached");
    }
  }
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Keeping j below i visits each pair once and never a body with itself: three bodies give
    // (1,0), (2,0) and (2,1).
    for (size_t j = 0; j < i; ++j) {
      if (skipPair(*collision_matrix_, bodies[i].first, bodies[j].first)) continue;
      takeObjectPairIfCloser<S>(best, bodies[i].second->getObject(), bodies[i].first,
                                bodies[j].second->getObject(), bodies[j].first, request,
                                "attached_attached");
    }
  }
  return best;
}

template <typename S>
collision_detection::DistanceReport PlanningWorldTpl<S>::distanceRobot(
    const ::coal::DistanceRequest& request) const {
  updateAttachedBodiesPose();
  std::vector<ArticulationPtr> unplanned;
  for (const auto& [name, articulation] : articulation_map_) {
    if (planned_articulation_map_.count(name) == 0) unplanned.push_back(articulation);
  }
  std::vector<COALObjectPtr> objects;
  for (const auto& [name, object] : object_map_) {
    // Attached objects are still listed in object_map_. Left in, they would count as obstacles to
    // the robot carrying them, and each body would be measured against itself.
    if (attached_body_map_.count(name) == 0) objects.push_back(object);
  }

  DistanceReport best;
  for (const auto& entry : planned_articulation_map_) {
    const auto& model = entry.second->getCOALModel();
    for (const auto& other : unplanned) {
      takeIfCloser(best, model->distanceWith(other->getCOALModel(), request, collision_matrix_),
                   nullptr);
    }
    for (const auto& object : objects) {
      takeIfCloser(best, model->distanceWith(object, request, collision_matrix_),
                   "self_sceneobject");
    }
  }
  for (const auto& [name, body] : attached_body_map_) {
    for (const auto& other : unplanned) {
      // distanceWith belongs to the articulation's model, so the unplanned articulation is asked
      // and the body is its argument.
      takeIfCloser(
          best, other->getCOALModel()->distanceWith(body->getObject(), request, collision_matrix_),
          "attached_articulation");
    }
    for (const auto& object : objects) {
      // storeObject keys the map by object->name, so this is the same name the matrix knows the
      // object by.
      if (skipPair(*collision_matrix_, name, object->name)) continue;
      takeObjectPairIfCloser<S>(best, body->getObject(), name, object, object->name, request,
                                "attached_sceneobject");
    }
  }
  return best;
}

template <typename S>
collision_detection::DistanceReport PlanningWorldTpl<S>::distance(
    const ::coal::DistanceRequest& request) const {
  DistanceReport self = distanceSelf(request);
  DistanceReport robot = distanceRobot(request);
  // On a tie the robot report is returned: 0.2 against 0.2 names the pair with the surroundings,
  // not the one within the robot.
  return self.distance < robot.distance ? self : robot;
}

template <typename S>
S PlanningWorldTpl<S>::distanceToSelfCollision() const {
  return static_cast<S>(distanceSelf(::coal::DistanceRequest()).distance);
}

template <typename S>
S PlanningWorldTpl<S>::distanceToRobotCollision() const {
  return static_cast<S>(distanceRobot(::coal::DistanceRequest()).distance);
}

template <typename S>
S PlanningWorldTpl<S>::distanceToCollision() const {
  return static_cast<S>(distance(::coal::DistanceRequest()).distance);
}

template <typename S>
void PlanningWorldTpl<S>::saveToYaml(
    const std::string& /*path*/,
    const std::map<int, std::vector<std::vector<S>>>& /*trajectories*/) const {
  for (const auto& [name, articulation] : articulation_map_) {
    const Pose<S> pose = articulation->getBasePose();
    console::info() << "Articulation " << name << " has pose (" << std::to_string(pose.p.x()) << " "
                    << std::to_string(pose.p.y()) << " " << std::to_string(pose.p.z()) << "), ("
                    << std::to_string(pose.q.w()) << " " << std::to_string(pose.q.x()) << " "
                    << std::to_string(pose.q.y()) << " " << std::to_string(pose.q.z())
                    << ") and urdf " << articulation->getPinocchioModel()->urdf();
  }
}

// The class itself is instantiated in planning_world.cpp; these are the
// members defined here.
using World = PlanningWorldTpl<double>;
// A member template added above needs a line here too, or other translation units that call it
// will not link.
template DistanceReport World::distanceSelf(const ::coal::DistanceRequest&) const;
template DistanceReport World::distanceRobot(const ::coal::DistanceRequest&) const;
template DistanceReport World::distance(const ::coal::DistanceRequest&) const;
template double World::distanceToSelfCollision() const;
template double World::distanceToRobotCollision() const;
template double World::distanceToCollision() const;
template void World::saveToYaml(const std::string&,
                                const std::map<int, std::vector<std::vector<double>>>&) const;

}  // namespace qel
