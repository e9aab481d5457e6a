/*
 * Checks one arm's state against the planning world with other arms placed at given states, and
 * reports which pairs collide. A query first tests the arm's own joint limits, then places every
 * arm, runs the world's collision query and turns its reports into records in the caller's
 * collection. The state is valid exactly when that collection ends up empty. Placement has to come
 * before the query, which reads the arms where they stand in the shared world.
 */
#include "action_space/validity/coal_multi_arm_validity_checker.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <coal/collision_data.h>

#include "action_space/inter_arm_placement.h"
#include "search/common/collisions_collective.h"
#include "world/planning_world.h"

namespace qel {

namespace {

struct KindTypes {
  int collision_type;
  int body_type_1;
  int body_type_2;
};

// Maps a report's kind to numeric types. An unknown kind gives -1 for all three, yet its pair is
// still recorded and so still makes the state invalid.
KindTypes typesOf(const std::string& kind) {
  if (kind == "self_articulation" || kind == "self" || kind == "self_self") return {0, 0, 0};
  if (kind == "self_sceneobject") return {0, 0, 2};
  if (kind == "attached_articulation") return {0, 1, 0};
  if (kind == "attached_attached") return {0, 1, 1};
  if (kind == "attached_sceneobject") return {0, 1, 2};
  return {-1, -1, -1};
}

// One record per pair of objects, in (first, second) name order, with one
// contact per contact point of every report of that pair.
void recordReports(const std::vector<collision_detection::CollisionReport>& reports,
                   CollisionsCollective& collisions) {
  collisions.clear();
  std::map<std::pair<std::string, std::string>, Collision> records;
  for (const auto& report : reports) {
    const KindTypes t = typesOf(report.kind);
    // The first report of a pair creates its record and later ones reuse it, so two reports with
    // one contact each end as one record with two contacts. A report without contacts still leaves
    // a record.
    Collision& record = records[{report.first_object, report.second_object}];
    record.collision_type = t.collision_type;
    record.body_type_1 = t.body_type_1;
    record.body_type_2 = t.body_type_2;
    record.body_name_1 = report.first_object;
    record.body_name_2 = report.second_object;
  }
  // A second pass, so that contacts take the body types the record holds after all reports of its
  // pair.
  for (const auto& report : reports) {
    Collision& record = records[{report.first_object, report.second_object}];
    for (std::size_t i = 0; i < report.result.numContacts(); ++i) {
      const auto& c = report.result.getContact(i);
      Contact contact;
      contact.body_type_1 = record.body_type_1;
      contact.body_type_2 = record.body_type_2;
      contact.link_name_1 = report.first_link;
      contact.link_name_2 = report.second_link;
      contact.point = Eigen::Vector3d(c.pos[0], c.pos[1], c.pos[2]);
      contact.normal = Eigen::Vector3d(c.normal[0], c.normal[1], c.normal[2]);
      record.contacts.push_back(std::move(contact));
    }
  }
  for (auto& entry : records) collisions.addCollision(std::move(entry.second));
}

}  // namespace

CoalMultiArmValidityChecker::CoalMultiArmValidityChecker(
    std::shared_ptr<PlanningWorldTpl<double>> world, std::string articulation_name)
    : world_(std::move(world)), articulation_name_(std::move(articulation_name)) {}

bool CoalMultiArmValidityChecker::isStateValid(const StateType& state,
                                               const std::vector<std::string>& other_names,
                                               const std::vector<StateType>& other_states,
                                               const ArmJoints& joints,
                                               CollisionsCollective& collisions) {
  const std::size_t n = joints.count();
  const StateType own = joints.own(state);
  // Leaves before anything is placed; `collisions` then keeps its earlier content.
  if (!joints.withinLimits(own)) return false;
  if (other_states.size() < other_names.size()) {
    throw std::runtime_error("Multi-arm query: got " + std::to_string(other_states.size()) +
                             " other-arm states for " + std::to_string(other_names.size()) +
                             " other-arm names; the two lists must be parallel.");
  }
  inter_arm::place(*world_, articulation_name_, own.data(), own.size());
  for (std::size_t i = 0; i < other_names.size(); ++i) {
    const StateType& s = other_states[i];
    // At most `n` values are used: with n = 7, a state of 9 values places its first 7.
    inter_arm::place(*world_, other_names[i], s.data(), std::min(n, s.size()));
  }
  // As the single-arm check: one contact per colliding pair is enough.
  ::coal::CollisionRequest request;
  request.num_max_contacts = 1;
  request.enable_contact = false;
  recordReports(world_->checkCollision(request, articulation_name_, other_names), collisions);
  return collisions.empty();
}

}  // namespace qel
