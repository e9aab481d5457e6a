#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "action_space/manipulation_arm.h"
#include "action_space/validity/validity_checker.h"
#include "search/experiences/experiences_collective.h"

namespace qel {

class CollisionsCollective;
class MultiArmValidityChecker;
struct InterArmClearance;

// The validity of the arm's states and motions, alone (joint limits, then a
// ValidityChecker: coal through the planning world unless another is set)
// and among other arms (a MultiArmValidityChecker, coal's unless another is
// set, and the certified inter-arm travel bounds). Workspace states are
// checked at their inverse-kinematics solutions. Reads the arm's settings and
// kinematics; the arm outlives it.
class ManipulationArmValidity {
 public:
  // Coal checks both ways until others are set.
  explicit ManipulationArmValidity(ManipulationArm& arm);
  ~ManipulationArmValidity();
  ManipulationArmValidity(const ManipulationArmValidity&) = delete;
  ManipulationArmValidity& operator=(const ManipulationArmValidity&) = delete;

  // ---- one arm ----
  /// The checker every state, transition and path check goes through; null
  /// restores the coal checker over the space's world.
  void setValidityChecker(std::shared_ptr<ValidityChecker> checker);
  const std::shared_ptr<ValidityChecker>& validityChecker() const { return validity_checker_; }
  bool isStateValid(const StateType& state);
  bool isStateValid(const StateType& state, const StateType& seed, StateType& joint_state);
  bool isStateValid(const StateType& state, StateType& joint_state);
  /// Certified: no configuration on the straight motion collides. The
  /// checker answers under `request`.
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to,
                           const ValidityRequest& request = {});
  /// One answer per motion, in input order: in one call of the checker when
  /// it batches motions, else one motion at a time.
  std::vector<bool> areStateToStateValid(
      const std::vector<std::pair<StateType, StateType>>& motions,
      const ValidityRequest& request = {});
  /// Every state and every motion between consecutive states.
  bool isPathValid(const PathType& path, const ValidityRequest& request = {});
  void clearValidityCache() { validity_cache_.clear(); }
  const std::unordered_map<std::vector<double>, bool, StateVectorHash>& validityCache() const {
    return validity_cache_;
  }
  // The arm's work counters and those of the validity checker.
  void resetWorkCounters();

  // ---- several arms at given states ----
  /// The checker the multi-arm queries go through; null restores coal's.
  void setMultiArmChecker(std::shared_ptr<MultiArmValidityChecker> checker);
  const std::shared_ptr<MultiArmValidityChecker>& multiArmChecker() const {
    return multi_arm_checker_;
  }
  /// This arm at `state` against the scene and the named arms at their
  /// states (parallel lists); every collision found goes into `collisions`.
  bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                    const std::vector<StateType>& other_states, CollisionsCollective& collisions);
  /// All arms moving together, sampled along the motion.
  bool isStateToStateValid(const StateType& state_from, const StateType& state_to,
                           const std::vector<std::string>& other_names,
                           const std::vector<StateType>& other_states_from,
                           const std::vector<StateType>& other_states_to,
                           CollisionsCollective& collisions);
  /// Certified: the named arms (joint values), moving linearly and together
  /// from `from` to `to`, never touch each other. Returns false and the pair
  /// (indices into `names`) when that cannot be shown.
  bool areArmMotionsApart(const std::vector<std::string>& names, const std::vector<StateType>& from,
                          const std::vector<StateType>& to, std::pair<int, int>& pair);
  /// Whether this arm's bounding box (joint values `state`) overlaps that of
  /// one of the named arms at theirs: the broad phase of the inter-arm tests.
  /// Places the arms.
  bool armBoxesOverlap(const StateType& state, const std::vector<std::string>& other_names,
                       const std::vector<StateType>& other_states);
  /// How many pairs of the named arms touch as they stand (the matrix's
  /// allowed body pairs aside): the world's count of arm-pair reports.
  std::size_t armPairContacts(const std::vector<std::string>& arms);
  /// The travel bounds of the inter-arm checks, which the conflict counts
  /// of the multi-agent queries share (made on first use).
  std::shared_ptr<InterArmClearance>& interArmClearance() { return inter_arm_clearance_; }

 private:
  ManipulationArm& arm_;
  std::shared_ptr<ValidityChecker> validity_checker_;
  std::shared_ptr<MultiArmValidityChecker> multi_arm_checker_;
  std::unordered_map<std::vector<double>, bool, StateVectorHash> validity_cache_;
  // Travel bounds of the arms' bodies for the certified inter-arm checks.
  std::shared_ptr<InterArmClearance> inter_arm_clearance_;
};

}  // namespace qel
