// The VAMP side of the manipulation space's multi-arm queries: the space
// keeps an inter-arm sphere checker over its arm and the others, and asks it
// before coal.
//
// The checker's spheres hold each link's collision geometry whole, so
// a state they find apart is apart. With the backend's coal confirmation on
// (the default), any overlap, or an own arm the spheres do not clear of the
// scene, is left to the coal path: the answer and its collision records are
// then exactly coal's, and only the clear states are spared the coal query.

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include <Eigen/Geometry>

#include "action_space/manipulation_action_space.h"
#include "collision/allowed_collision_matrix.h"
#include "search/common/collisions_collective.h"
#include "vamp_backend/vamp_backend.h"
#include "vamp_backend/vamp_environment_sync.h"
#include "vamp_backend/vamp_facade.h"
#include "vamp_backend/vamp_inter_arm_checker.h"
#include "vamp_backend/vamp_robot_frame.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

using Space = ManipulationActionSpace;

// A friend of the space: the inter-arm checker and what outlives it are the
// space's own members.
struct InterArmVampSide {

// The defaults are the facade's: 0.01 m sampling, 0.05 m cells, 512 spheres.
static VampEnvironmentSyncOptions syncOptions(const Space& space) {
  // Using the own backend's options makes the other arms' loads turn into spheres with the same
  // sampling as its own load.
  if (space.vamp_backend_) return space.vamp_backend_->environmentSync().options();
  return {};
}

// What another arm carries, in its robot module's end-effector frame (as the
// backend calibrates its own: from the module's frame to the articulation's
// end-effector link at the zero configuration).
static std::optional<VampInterArmChecker::Attachment> otherArmAttachment(Space& space,
                                                                  const VampInterArmChecker::Arm& arm) {
  VampEnvironmentSync sync(space.world_, arm.name, syncOptions(space));
  // This first build only answers whether the arm carries anything. If it does not, the
  // articulation need not be moved for the calibration.
  if (!sync.buildAttachment()) return std::nullopt;
  const auto art = space.world_->getArticulation(arm.name);
  // The articulation belongs to the world and is moved for the measurement below, so its
  // configuration has to be put back.
  const Eigen::VectorXd saved = art->getCurrQpos();
  const std::size_t n = arm.robot->dimension();
  art->setQpos(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)), false);
  // Both poses have to be read before the saved configuration is restored, since the end-effector
  // pose must belong to the zero configuration used for the module below.
  const Eigen::Matrix4f e = art->getCurrEEPose().matrix().cast<float>();
  const Eigen::Matrix4f b = art->getBaseIsometry().matrix().cast<float>();
  art->setQpos(saved, true);
  const Eigen::Affine3f module_ee(b * toEigen(arm.robot->endEffectorFk(std::vector<double>(n, 0.0))));
  // The articulation's end-effector link as seen from the module's end-effector frame. If the link
  // sits 0.1 m further along that frame's z axis, the correction is a shift of 0.1 m in z. The
  // Isometry inverse holds for rotation plus translation only.
  Eigen::Matrix4f correction = module_ee.inverse(Eigen::Isometry).matrix() * e;
  correction.row(3) << 0, 0, 0, 1;
  sync.setEndEffectorCorrection(correction);
  // Built a second time because the correction was not yet set in the first build.
  return sync.buildAttachment();
}

static void refreshAttachments(Space& space, bool force) {
  const auto& checker = space.inter_arm_checker_;
  if (!checker) return;
  const std::uint64_t version = space.world_->sceneVersion();
  // An unchanged scene version means the attachments are still current. A new checker needs
  // `force`: it starts without attachments, although the version may be the one already recorded.
  if (!force && version == space.attachment_scene_version_) return;
  for (const auto& name : space.inter_arm_names_) {
    // The backend keeps the own arm's attachment in sync already, so it is reused without another
    // calibration.
    if (name == space.articulation_name_ && space.vamp_backend_) {
      checker->setArmAttachment(name, space.vamp_backend_->syncedAttachment());
    } else {
      // The name list and the checker's arms come from the same list, so the index is in range.
      checker->setArmAttachment(name, otherArmAttachment(space, checker->arms()[checker->armIndex(name)]));
    }
  }
  // Recorded after the loop, so an exception while building an attachment leaves the old version
  // in place.
  space.attachment_scene_version_ = version;
}

static void applyExclusions(Space& space, const std::vector<std::string>& arm_names) {
  const auto& checker = space.inter_arm_checker_;
  if (!checker) return;
  // A new checker starts with an empty allowlist, so the remembered pairs are entered again.
  // Repeats do no harm, as the allowlist is a set.
  for (const auto& [a, i, b, j] : space.pending_sphere_pairs_) checker->allowSpherePair(a, i, b, j);
  std::map<std::string, std::set<std::string>> links;  // by arm name, both sorted
  for (const auto& arm : arm_names) {
    const auto& names = checker->sphereLinkNames(arm);
    // Many spheres share a link. The set reduces them to one name, so the matrix is asked once per
    // link pair and not once per sphere pair.
    if (!names.empty()) links[arm].insert(names.begin(), names.end());
  }
  if (links.size() < 2) return;
  const auto& acm = space.world_->getAllowedCollisionMatrix();
  for (auto a = links.begin(); a != links.end(); ++a) {
    for (auto b = std::next(a); b != links.end(); ++b) {
      for (const auto& la : a->second) {
        for (const auto& lb : b->second) {
          // A link pair without an entry, or with another permission, stays checked.
          const auto permission = acm->getAllowedCollision(la, lb);
          if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) {
            checker->allowLinkPair(a->first, la, b->first, lb);
          }
        }
      }
    }
  }
}

static bool ensureChecker(Space& space, const std::vector<std::string>& other_names) {
  // Set by a failed build below; from then on the caller is told at once to use coal.
  if (space.inter_arm_vamp_disabled_) return false;
  // The own arm comes first. `query` lists its states in the same order, as the checker matches
  // configurations to arms by position.
  std::vector<std::string> arms{space.articulation_name_};
  arms.insert(arms.end(), other_names.begin(), other_names.end());
  // The comparison includes the order: the same arms listed differently lead to a rebuild.
  if (space.inter_arm_checker_ && space.inter_arm_names_ == arms) {
    refreshAttachments(space, false);
    return true;
  }
  // With no other arm there is nothing to sweep, and the checker refuses fewer than two arms.
  // Returning true with a null checker lets the query go on for the own arm alone.
  if (other_names.empty()) {
    space.inter_arm_checker_.reset();
    space.inter_arm_names_.clear();
    return true;
  }
  std::vector<VampInterArmChecker::ArmSpec> specs;
  for (const auto& name : arms) {
    const auto art = requireArticulation(space.world_.get(), name, "VAMP multi-agent query");
    VampInterArmChecker::ArmSpec spec;
    spec.name = name;
    // The own arm's module is known; the others are found by their names.
    if (name == space.articulation_name_ && space.vamp_backend_) {
      spec.robot_name = std::string(space.vamp_backend_->robotInterface().name());
    }
    spec.base_transform = art->getBaseIsometry().matrix().cast<float>();
    spec.base_transform.row(3) << 0, 0, 0, 1;
    const auto links = space.sphere_link_names_.find(name);
    // An arm without an entry keeps an empty list, and permissions given by link name then have no
    // effect on it.
    if (links != space.sphere_link_names_.end()) spec.sphere_link_names = links->second;
    specs.push_back(std::move(spec));
  }
  // Creation fails for an arm without a registered module or with link names that do not fit its
  // spheres. Setting the flag keeps later queries from repeating the attempt and the message.
  try {
    space.inter_arm_checker_ = VampInterArmChecker::create(std::move(specs));
  } catch (const std::runtime_error& e) {
    space.inter_arm_vamp_disabled_ = true;
    space.inter_arm_checker_.reset();
    space.inter_arm_names_.clear();
    std::cout << "\33[36m" << "[DEBUG] VAMP backend: delegating multi-agent validity "
              << "queries to the coal backend for this session. " << e.what() << "\33[0m" << std::endl;
    return false;
  }
  applyExclusions(space, arms);
  // Has to be set before the forced refresh, which walks this list.
  space.inter_arm_names_ = arms;
  refreshAttachments(space, true);
  return true;
}

// An empty result leaves the question to coal; true or false is a final answer.
static std::optional<bool> query(Space& space, const StateType& state, const std::vector<std::string>& other_names,
                          const std::vector<StateType>& other_states, CollisionsCollective& collisions) {
  std::vector<std::string> kept;
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < other_names.size(); ++i) {
    const std::string& name = other_names[i];
    // The checker refuses duplicate names, so the own arm and repeats are dropped. With own arm
    // left and names right, left, right, `kept` holds right and `kept_index` holds 0, the place of
    // its state in the caller's list.
    if (name == space.articulation_name_ || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    kept.push_back(name);
    kept_index.push_back(i);
  }
  if (!space.ensureInterArmChecker(kept)) return std::nullopt;

  const auto n = static_cast<std::size_t>(std::max<std::int32_t>(space.move_group_dof_, 0));
  // Values beyond the move group are cut off: with 7 joints, a state of 9 values keeps the first
  // 7. A negative joint count is treated as 0.
  const StateType own(state.begin(), state.begin() + static_cast<long>(std::min(n, state.size())));
  // Settled before any geometry is tested: a state outside the limits is invalid and carries no
  // collision records.
  if (!space.isWithinLimits(own)) {
    collisions.clear();
    return false;
  }
  std::vector<StateType> arm_states{own};
  for (const std::size_t i : kept_index) {
    if (i >= other_states.size()) {
      throw std::runtime_error("VAMP multi-agent query: got " + std::to_string(other_states.size()) +
                               " other-arm states for " + std::to_string(other_names.size()) +
                               " other-arm names; the two lists must be parallel.");
    }
    const StateType& s = other_states[i];
    arm_states.emplace_back(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
  }
  collisions.clear();
  VampBackend& backend = *space.vamp_backend_;
  const auto& checker = space.inter_arm_checker_;
  if (backend.confirm_collisions_with_coal) {
    // The checker is null when no other arm was named; then only the own arm's spheres are asked.
    if (checker && !checker->areArmsApart(arm_states)) return std::nullopt;
    if (!backend.isStateValidOnSpheres(own)) return std::nullopt;
    return true;
  }
  if (checker) {
    // Without confirmation the spheres decide. Each colliding arm pair becomes one record and each
    // overlapping sphere pair one contact, under the arms' names and not those of links.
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
  // The backend judges the own arm, while the records gathered above stand for the overlaps
  // between arms; both have to be clear.
  return backend.isStateValid(own) && collisions.empty();
}

static std::size_t allowLinkPair(Space& space, const std::string& arm_a, const std::string& link_a,
                          const std::string& arm_b, const std::string& link_b) {
  const auto& checker = space.inter_arm_checker_;
  if (!checker) return 0;
  const std::size_t count = checker->allowLinkPair(arm_a, link_a, arm_b, link_b);
  // Nothing new was allowed, so nothing is remembered, and repeating a call does not lengthen the
  // pending list.
  if (count == 0) return 0;
  // Kept as sphere pairs, so that they outlive the checker.
  const auto& names_a = checker->sphereLinkNames(arm_a);
  const auto& names_b = checker->sphereLinkNames(arm_b);
  for (std::size_t i = 0; i < names_a.size(); ++i) {
    // The position in the name list is the sphere index, as in the checker's own loop.
    if (names_a[i] != link_a) continue;
    for (std::size_t j = 0; j < names_b.size(); ++j) {
      if (names_b[j] == link_b) space.pending_sphere_pairs_.emplace_back(arm_a, i, arm_b, j);
    }
  }
  return count;
}

static void sphereLinksChanged(Space& space, const std::string& arm) {
  const auto& checker = space.inter_arm_checker_;
  // An arm outside the current checker needs no update: its names are read from the space when a
  // checker is next built with it.
  if (!checker || checker->armIndex(arm) == checker->arms().size()) return;
  checker->setSphereLinkNames(arm, space.sphere_link_names_[arm]);
  // The new names may match permissions that had no effect before. Pairs allowed under the old
  // names remain, since the allowlist only grows.
  applyExclusions(space, space.inter_arm_names_);
}

static void allowSpherePair(Space& space, const std::string& a, std::size_t i,
                            const std::string& b, std::size_t j) {
  // Without a checker this does nothing; pairs held in `pending_sphere_pairs_` reach a later one
  // through `applyExclusions`.
  if (space.inter_arm_checker_) space.inter_arm_checker_->allowSpherePair(a, i, b, j);
}
};

void installVampInterArmHooks() {
  // The initialiser of a local static runs once, even when several threads arrive together, so
  // further calls leave the hooks as they are.
  static const bool installed = [] {
    auto& hooks = ManipulationActionSpace::interArmVampHooks();
    hooks.query = InterArmVampSide::query;
    hooks.allow_link_pair = InterArmVampSide::allowLinkPair;
    hooks.ensure_checker = InterArmVampSide::ensureChecker;
    hooks.refresh_attachments = InterArmVampSide::refreshAttachments;
    hooks.apply_exclusions = InterArmVampSide::applyExclusions;
    hooks.sphere_links_changed = InterArmVampSide::sphereLinksChanged;
    hooks.allow_sphere_pair = InterArmVampSide::allowSpherePair;
    return true;
  }();
  (void)installed;
}

}  // namespace qel::vamp_backend
