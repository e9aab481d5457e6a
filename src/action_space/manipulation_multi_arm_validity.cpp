#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include <coal/collision_data.h>

#include "action_space/inter_arm_placement.h"
#include "action_space/manipulation_action_space.h"
#include "kinematics/utils.h"
#include "search/common/collisions_collective.h"
#include "world/planning_world.h"

namespace qel {

namespace {

struct KindTypes {
  int collision_type;
  int body_type_1;
  int body_type_2;
};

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
    Collision& record = records[{report.first_object, report.second_object}];
    record.collision_type = t.collision_type;
    record.body_type_1 = t.body_type_1;
    record.body_type_2 = t.body_type_2;
    record.body_name_1 = report.first_object;
    record.body_name_2 = report.second_object;
  }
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

ManipulationActionSpace::InterArmVampHooks& ManipulationActionSpace::interArmVampHooks() {
  static InterArmVampHooks hooks;
  return hooks;
}

bool ManipulationActionSpace::isStateValid(const StateType& state,
                                           const std::vector<std::string>& other_names,
                                           const std::vector<StateType>& other_states,
                                           CollisionsCollective& collisions) {
  if (vamp_backend_ && !inter_arm_vamp_disabled_) {
    if (const auto& query = interArmVampHooks().query) {
      if (const auto answer = query(*this, state, other_names, other_states, collisions)) {
        return *answer;
      }
    }
  }
  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(move_group_dof_, 0));
  const StateType own(state.begin(), state.begin() + static_cast<long>(std::min(n, state.size())));
  if (!isWithinLimits(own)) return false;
  if (other_states.size() < other_names.size()) {
    throw std::runtime_error("Multi-arm query: got " + std::to_string(other_states.size()) +
                             " other-arm states for " + std::to_string(other_names.size()) +
                             " other-arm names; the two lists must be parallel.");
  }
  inter_arm::place(*world_, articulation_name_, own.data(), own.size());
  for (std::size_t i = 0; i < other_names.size(); ++i) {
    const StateType& s = other_states[i];
    inter_arm::place(*world_, other_names[i], s.data(), std::min(n, s.size()));
  }
  // As the single-arm check: one contact per colliding pair is enough.
  ::coal::CollisionRequest request;
  request.num_max_contacts = 1;
  request.enable_contact = false;
  recordReports(world_->checkCollision(request, articulation_name_, other_names), collisions);
  return collisions.empty();
}

bool ManipulationActionSpace::isStateToStateValid(const StateType& state_from,
                                                  const StateType& state_to,
                                                  const std::vector<std::string>& other_names,
                                                  const std::vector<StateType>& other_states_from,
                                                  const std::vector<StateType>& other_states_to,
                                                  CollisionsCollective& collisions) {
  if (state_from.size() != state_to.size() || state_from.empty()) {
    throw std::invalid_argument("Multi-arm motion query: from and to states of " +
                                std::to_string(state_from.size()) + " and " +
                                std::to_string(state_to.size()) + " values.");
  }
  if (other_states_from.size() < other_names.size() ||
      other_states_to.size() < other_names.size()) {
    throw std::runtime_error("Multi-arm motion query: " + std::to_string(other_names.size()) +
                             " other-arm names with " + std::to_string(other_states_from.size()) +
                             " from states and " + std::to_string(other_states_to.size()) +
                             " to states; the lists must be parallel.");
  }
  double d = 0.0;
  for (std::size_t i = 0; i < state_from.size(); ++i) {
    d = std::max(d, std::abs(state_from[i] - state_to[i]));
  }
  if (!std::isfinite(d)) return false;
  const int k = std::max(2, static_cast<int>(std::ceil(d / 0.1)));
  const auto own = utils::interpolateStates(state_from, state_to, k);
  const double t0 = state_from.back();
  const double span = state_to.back() - t0;
  std::vector<StateType> others(other_names.size());
  for (int s = 0; s < k; ++s) {
    const StateType& q = own[static_cast<std::size_t>(s)];
    // Equal times give no fraction from the time value: use the sample's.
    const double f = span != 0.0 ? (q.back() - t0) / span
                                 : static_cast<double>(s) / static_cast<double>(k - 1);
    for (std::size_t i = 0; i < other_names.size(); ++i) {
      const StateType& a = other_states_from[i];
      const StateType& b = other_states_to[i];
      StateType& o = others[i];
      o.resize(a.size());
      for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) o[j] = a[j] * (1.0 - f) + f * b[j];
    }
    if (!isStateValid(q, other_names, others, collisions)) return false;
  }
  return true;
}

bool ManipulationActionSpace::ensureInterArmChecker(const std::vector<std::string>& other_names) {
  if (inter_arm_vamp_disabled_) return false;
  const auto& ensure = interArmVampHooks().ensure_checker;
  return ensure ? ensure(*this, other_names) : false;
}

void ManipulationActionSpace::refreshInterArmAttachments(bool force) {
  if (!inter_arm_checker_) return;
  if (const auto& refresh = interArmVampHooks().refresh_attachments) refresh(*this, force);
}

void ManipulationActionSpace::applyInterArmExclusions(const std::vector<std::string>& arm_names) {
  if (!inter_arm_checker_) return;
  if (const auto& apply = interArmVampHooks().apply_exclusions) apply(*this, arm_names);
}

void ManipulationActionSpace::setVampSphereLinkNames(const std::string& arm_name,
                                                     std::vector<std::string> link_names) {
  sphere_link_names_[arm_name] = std::move(link_names);
  if (!inter_arm_checker_) return;
  if (const auto& changed = interArmVampHooks().sphere_links_changed) changed(*this, arm_name);
}

void ManipulationActionSpace::allowVampInterArmSpherePair(const std::string& arm_a,
                                                          std::size_t sphere_a,
                                                          const std::string& arm_b,
                                                          std::size_t sphere_b) {
  pending_sphere_pairs_.emplace_back(arm_a, sphere_a, arm_b, sphere_b);
  if (!inter_arm_checker_) return;
  if (const auto& allow = interArmVampHooks().allow_sphere_pair) {
    allow(*this, arm_a, sphere_a, arm_b, sphere_b);
  }
}

std::size_t ManipulationActionSpace::allowVampInterArmLinkPair(const std::string& arm_a,
                                                               const std::string& link_a,
                                                               const std::string& arm_b,
                                                               const std::string& link_b) {
  if (!inter_arm_checker_) return 0;
  const auto& allow = interArmVampHooks().allow_link_pair;
  return allow ? allow(*this, arm_a, link_a, arm_b, link_b) : 0;
}

}  // namespace qel
