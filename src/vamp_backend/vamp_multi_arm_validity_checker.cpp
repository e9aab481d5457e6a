/*
 * Answers whether an arm's state is free of the scene and of the other arms by asking bounding
 * spheres first and coal when the spheres do not settle it. isStateValid goes through
 * sphereAnswer, which has ensureInterArmChecker build or reuse a checker for the exact list of
 * arms; an empty optional sends the query on to coal_. Sphere link names and allowed sphere pairs
 * are stored here as well as in the checker, because a different list of arms replaces the checker
 * and they must then be applied again. Once disabled_ is set, nothing here clears it, and coal
 * answers from then on.
 */
#include "vamp_backend/vamp_multi_arm_validity_checker.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>

#include "collision/allowed_collision_matrix.h"
#include "common/console.h"
#include "search/common/collisions_collective.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_robot_frame.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

// coal_ is built from the members, since the parameters have been moved from by then. This relies
// on world_ and articulation_name_ being declared before coal_ in the class.
VampMultiArmValidityChecker::VampMultiArmValidityChecker(
    std::shared_ptr<PlanningWorldTpl<double>> world, std::string articulation_name,
    std::shared_ptr<VampBackend> backend)
    : world_(std::move(world)),
      articulation_name_(std::move(articulation_name)),
      backend_(std::move(backend)),
      coal_(world_, articulation_name_) {}

VampMultiArmValidityChecker::~VampMultiArmValidityChecker() = default;

bool VampMultiArmValidityChecker::isStateValid(const StateType& state,
                                               const std::vector<std::string>& other_names,
                                               const std::vector<StateType>& other_states,
                                               const ArmJoints& joints,
                                               CollisionsCollective& collisions) {
  // sphereAnswer may set disabled_ during this very call. It then returns nothing, so the same
  // query still gets its answer from coal below.
  if (!disabled_) {
    if (const auto answer = sphereAnswer(state, other_names, other_states, joints, collisions))
      return *answer;
  }
  return coal_.isStateValid(state, other_names, other_states, joints, collisions);
}

// The defaults are the facade's: 0.01 m sampling, 0.05 m cells, 512 spheres.
VampEnvironmentSyncOptions VampMultiArmValidityChecker::syncOptions() const {
  return backend_->environmentSync().options();
}

// What another arm carries, in its robot module's end-effector frame (as the
// backend calibrates its own: from the module's frame to the articulation's
// end-effector link at the zero configuration).
std::optional<VampInterArmChecker::Attachment> VampMultiArmValidityChecker::otherArmAttachment(
    const VampInterArmChecker::Arm& arm) {
  VampEnvironmentSync sync(world_, arm.name, syncOptions());
  // The first build only tells whether the arm carries something. An arm with empty hands returns
  // here, before its joints are moved for the calibration.
  if (!sync.buildAttachment()) return std::nullopt;
  const auto art = world_->getArticulation(arm.name);
  const Eigen::VectorXd saved = art->getCurrQpos();
  const std::size_t n = arm.robot->dimension();
  // The articulation is shared with the world, so its joints are saved, set to zero for the two
  // pose readings and put back before anything else uses them. An early return added between the
  // two setQpos calls would leave the arm at zero.
  art->setQpos(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)), false);
  const Eigen::Matrix4f e = art->getCurrEEPose().matrix().cast<float>();
  const Eigen::Matrix4f b = art->getBaseIsometry().matrix().cast<float>();
  art->setQpos(saved, true);
  const Eigen::Affine3f module_ee(b *
                                  toEigen(arm.robot->endEffectorFk(std::vector<double>(n, 0.0))));
  // The correction maps the module's end-effector frame to the articulation's link. With equal
  // orientations, a module frame at x = 0.50 and a link at x = 0.60 give a shift of 0.10 along x.
  // The last row is then written out so that the matrix is exactly affine.
  Eigen::Matrix4f correction = module_ee.inverse(Eigen::Isometry).matrix() * e;
  correction.row(3) << 0, 0, 0, 1;
  sync.setEndEffectorCorrection(correction);
  return sync.buildAttachment();
}

void VampMultiArmValidityChecker::refreshInterArmAttachments(bool force) {
  const auto& checker = inter_arm_checker_;
  if (!checker) return;
  // The version is read before the attachments are rebuilt, and that value is what gets stored. A
  // scene change during the loop therefore leaves a mismatch, and the next call reads the
  // attachments again.
  const std::uint64_t version = world_->sceneVersion();
  if (!force && version == attachment_scene_version_) return;
  for (const auto& name : inter_arm_names_) {
    if (name == articulation_name_) {
      checker->setArmAttachment(name, backend_->syncedAttachment());
    } else {
      checker->setArmAttachment(name, otherArmAttachment(checker->arms()[checker->armIndex(name)]));
    }
  }
  attachment_scene_version_ = version;
}

void VampMultiArmValidityChecker::applyInterArmExclusions(
    const std::vector<std::string>& arm_names) {
  // Safe to repeat on a live checker: it replays the stored sphere pairs and then the link pairs
  // of the matrix. Link names must reach the checker first, because the matrix is looked up by
  // link name and an arm without names is passed over.
  const auto& checker = inter_arm_checker_;
  if (!checker) return;
  for (const auto& [a, i, b, j] : pending_sphere_pairs_) checker->allowSpherePair(a, i, b, j);
  std::map<std::string, std::set<std::string>> links;  // by arm name, both sorted
  for (const auto& arm : arm_names) {
    // Several spheres can name the same link; the set folds them, so the matrix is asked once per
    // pair of links rather than once per pair of spheres.
    const auto& names = checker->sphereLinkNames(arm);
    if (!names.empty()) links[arm].insert(names.begin(), names.end());
  }
  if (links.size() < 2) return;
  const auto& acm = world_->getAllowedCollisionMatrix();
  // Starting b after a visits each unordered pair of arms once: arms A, B and C give A-B, A-C and
  // B-C. Two links of the same arm are not compared here.
  for (auto a = links.begin(); a != links.end(); ++a) {
    for (auto b = std::next(a); b != links.end(); ++b) {
      for (const auto& la : a->second) {
        for (const auto& lb : b->second) {
          const auto permission = acm->getAllowedCollision(la, lb);
          // A pair with no entry in the matrix, or with a permission other than ALLOWED, keeps its
          // sphere check.
          if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) {
            checker->allowLinkPair(a->first, la, b->first, lb);
          }
        }
      }
    }
  }
}

bool VampMultiArmValidityChecker::ensureInterArmChecker(
    const std::vector<std::string>& other_names) {
  if (disabled_) return false;
  std::vector<std::string> arms{articulation_name_};
  arms.insert(arms.end(), other_names.begin(), other_names.end());
  // The comparison includes the order of the names, since the states passed to the checker are
  // matched to arms by position. Going from {A, B, C} to {A, C, B} builds a new checker.
  if (inter_arm_checker_ && inter_arm_names_ == arms) {
    refreshInterArmAttachments(false);
    return true;
  }
  // With no other arm there is nothing to compare, yet the result is true: sphereAnswer then goes
  // on with a null checker and checks the arm against the scene alone.
  if (other_names.empty()) {
    inter_arm_checker_.reset();
    inter_arm_names_.clear();
    return true;
  }
  std::vector<VampInterArmChecker::ArmSpec> specs;
  for (const auto& name : arms) {
    const auto art = requireArticulation(world_.get(), name, "VAMP multi-agent query");
    VampInterArmChecker::ArmSpec spec;
    spec.name = name;
    // The own arm's module is known; the others get the module whose spheres
    // hold them, as their own backend would (none: coal answers).
    if (name == articulation_name_) {
      spec.robot_name = backend_->robotKey();
    } else {
      auto choice = chooseRobotModule(*art, name);
      if (choice.refusal) {
        disabled_ = true;
        console::debug() << "[DEBUG] VAMP backend: delegating multi-agent validity "
                         << "queries to the coal backend for this session. " << *choice.refusal;
        return false;
      }
      spec.robot_name = choice.key;
    }
    spec.base_transform = art->getBaseIsometry().matrix().cast<float>();
    spec.base_transform.row(3) << 0, 0, 0, 1;
    const auto links = sphere_link_names_.find(name);
    if (links != sphere_link_names_.end()) spec.sphere_link_names = links->second;
    specs.push_back(std::move(spec));
  }
  try {
    inter_arm_checker_ = VampInterArmChecker::create(std::move(specs));
  } catch (const std::runtime_error& e) {
    disabled_ = true;
    inter_arm_checker_.reset();
    inter_arm_names_.clear();
    console::debug() << "[DEBUG] VAMP backend: delegating multi-agent validity "
                     << "queries to the coal backend for this session. " << e.what();
    return false;
  }
  applyInterArmExclusions(arms);
  // The names are stored before the refresh because refreshInterArmAttachments walks
  // inter_arm_names_. The refresh is forced, as a new checker has no attachments even when the
  // scene version has not moved.
  inter_arm_names_ = arms;
  refreshInterArmAttachments(true);
  return true;
}

// The spheres' answer, or nothing to let coal answer.
std::optional<bool> VampMultiArmValidityChecker::sphereAnswer(
    const StateType& state, const std::vector<std::string>& other_names,
    const std::vector<StateType>& other_states, const ArmJoints& joints,
    CollisionsCollective& collisions) {
  // The arm itself and repeated names are dropped, while kept_index remembers where each kept name
  // stood so that its state can be found. For arm a and names {a, b, b, c}, kept is {b, c} and
  // kept_index is {1, 3}; the first of two equal names supplies the state.
  std::vector<std::string> kept;
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < other_names.size(); ++i) {
    const std::string& name = other_names[i];
    if (name == articulation_name_ || std::find(kept.begin(), kept.end(), name) != kept.end())
      continue;
    kept.push_back(name);
    kept_index.push_back(i);
  }
  if (!ensureInterArmChecker(kept)) return std::nullopt;

  const std::size_t n = joints.count();
  const StateType own = joints.own(state);
  // A state outside the joint limits is refused with no collision record, without asking the
  // spheres or coal.
  if (!joints.withinLimits(own)) {
    collisions.clear();
    return false;
  }
  // The order here, own arm first and then the kept names, must match the order in which
  // ensureInterArmChecker lists the arms.
  std::vector<StateType> arm_states{own};
  for (const std::size_t i : kept_index) {
    if (i >= other_states.size()) {
      throw std::runtime_error("VAMP multi-agent query: got " +
                               std::to_string(other_states.size()) + " other-arm states for " +
                               std::to_string(other_names.size()) +
                               " other-arm names; the two lists must be parallel.");
    }
    const StateType& s = other_states[i];
    arm_states.emplace_back(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  }
  collisions.clear();
  VampBackend& backend = *backend_;
  const auto& checker = inter_arm_checker_;
  // With confirmation on, the spheres can only say yes. An overlap between arms, or an own arm
  // they do not clear, returns nothing, and coal then decides and fills in the records.
  if (backend.confirm_collisions_with_coal) {
    if (checker && !checker->areArmsApart(arm_states)) return std::nullopt;
    if (!backend.isStateValidOnSpheres(own)) return std::nullopt;
    return true;
  }
  // Without confirmation the spheres' answer is final, so overlaps become records here. The body
  // and link names hold arm names, and the contact points are the midpoints reported for the hit.
  if (checker) {
    for (const auto& hit : checker->check(arm_states)) {
      Collision record;
      record.collision_type = record.body_type_1 = record.body_type_2 = 0;
      record.body_name_1 = hit.arm_a;
      record.body_name_2 = hit.arm_b;
      for (const auto& m : hit.midpoints) {
        Contact contact;
        contact.body_type_1 = contact.body_type_2 = 0;
        contact.link_name_1 = hit.arm_a;
        contact.link_name_2 = hit.arm_b;
        contact.point = Eigen::Vector3d(m[0], m[1], m[2]);
        record.contacts.push_back(std::move(contact));
      }
      collisions.addCollision(std::move(record));
    }
  }
  // A collision of the own arm alone returns false without adding a record here; the records
  // describe contacts between arms.
  return backend.isStateValid(own) && collisions.empty();
}

std::size_t VampMultiArmValidityChecker::allowVampInterArmLinkPair(const std::string& arm_a,
                                                                   const std::string& link_a,
                                                                   const std::string& arm_b,
                                                                   const std::string& link_b) {
  const auto& checker = inter_arm_checker_;
  if (!checker) return 0;
  const std::size_t count = checker->allowLinkPair(arm_a, link_a, arm_b, link_b);
  if (count == 0) return 0;
  // Kept as sphere pairs, so that they outlive the checker.
  const auto& names_a = checker->sphereLinkNames(arm_a);
  const auto& names_b = checker->sphereLinkNames(arm_b);
  // Stores the product of the two links' spheres: 3 spheres on link_a and 4 on link_b add 12
  // entries, which applyInterArmExclusions replays on the next checker.
  for (std::size_t i = 0; i < names_a.size(); ++i) {
    if (names_a[i] != link_a) continue;
    for (std::size_t j = 0; j < names_b.size(); ++j) {
      if (names_b[j] == link_b) pending_sphere_pairs_.emplace_back(arm_a, i, arm_b, j);
    }
  }
  return count;
}

void VampMultiArmValidityChecker::setVampSphereLinkNames(const std::string& arm_name,
                                                         std::vector<std::string> link_names) {
  sphere_link_names_[arm_name] = std::move(link_names);
  const auto& checker = inter_arm_checker_;
  // The names are stored above in either case, so a checker built later picks them up. An index
  // equal to the number of arms means that the live checker does not hold this arm.
  if (!checker || checker->armIndex(arm_name) == checker->arms().size()) return;
  checker->setSphereLinkNames(arm_name, sphere_link_names_[arm_name]);
  applyInterArmExclusions(inter_arm_names_);
}

void VampMultiArmValidityChecker::allowVampInterArmSpherePair(const std::string& arm_a,
                                                              std::size_t sphere_a,
                                                              const std::string& arm_b,
                                                              std::size_t sphere_b) {
  // Sphere indices need no link names, so a pair can be registered before a checker exists, unlike
  // a link pair.
  pending_sphere_pairs_.emplace_back(arm_a, sphere_a, arm_b, sphere_b);
  if (inter_arm_checker_) inter_arm_checker_->allowSpherePair(arm_a, sphere_a, arm_b, sphere_b);
}

}  // namespace qel::vamp_backend
