#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "action_space/validity/coal_multi_arm_validity_checker.h"
#include "vamp_backend/vamp_environment_sync.h"
#include "vamp_backend/vamp_inter_arm_checker.h"

namespace qel {
template <typename S>
class PlanningWorldTpl;
}

namespace qel::vamp_backend {

class VampBackend;

/// The multi-arm checks of an arm whose own checks the backend answers: an
/// inter-arm sphere checker over the arm and the others is asked before coal.
///
/// The checker's spheres hold each link's collision geometry whole, so a
/// state they find apart is apart. With the backend's coal confirmation on
/// (the default), any overlap, or an own arm the spheres do not clear of the
/// scene, is left to coal: the answer and its collision records are then
/// exactly coal's, and only the clear states are spared the coal query.
/// An arm without a robot module hands every query to coal for good.
class VampMultiArmValidityChecker : public MultiArmValidityChecker {
 public:
  VampMultiArmValidityChecker(std::shared_ptr<PlanningWorldTpl<double>> world,
                              std::string articulation_name, std::shared_ptr<VampBackend> backend);
  ~VampMultiArmValidityChecker() override;

  bool isStateValid(const StateType& state, const std::vector<std::string>& other_names,
                    const std::vector<StateType>& other_states, const ArmJoints& joints,
                    CollisionsCollective& collisions) override;
  std::string answeringBackend() const override { return disabled_ ? "coal" : "vamp"; }
  bool countsConflictsByQuery() const override { return !disabled_; }

  /// Whether the sphere path may serve a query against these arms (creating
  /// or reusing the inter-arm checker).
  bool ensureInterArmChecker(const std::vector<std::string>& other_names);
  /// Re-reads what the arms carry when the scene moved (always when `force`).
  void refreshInterArmAttachments(bool force);
  /// The link of each of the arm's spheres (one name per sphere, in module
  /// order), kept across re-created inter-arm checkers; a live checker takes
  /// them at once and redoes the matrix's exclusions.
  void setVampSphereLinkNames(const std::string& arm_name, std::vector<std::string> link_names);
  /// Kept across re-created inter-arm checkers.
  void allowVampInterArmSpherePair(const std::string& arm_a, std::size_t sphere_a,
                                   const std::string& arm_b, std::size_t sphere_b);
  /// Returns the sphere pairs allowed (none without an inter-arm checker);
  /// they are kept as sphere pairs, so they outlive the checker.
  std::size_t allowVampInterArmLinkPair(const std::string& arm_a, const std::string& link_a,
                                        const std::string& arm_b, const std::string& link_b);
  /// Gives the inter-arm checker the kept sphere pairs, and allows the pairs
  /// of links of two of these arms that the world's allowed-collision matrix
  /// allows. Nothing without a checker.
  void applyInterArmExclusions(const std::vector<std::string>& arm_names);

  VampBackend& backend() const { return *backend_; }
  const std::shared_ptr<VampInterArmChecker>& interArmChecker() const { return inter_arm_checker_; }
  /// True once an arm without a robot module sent every query to coal.
  bool interArmVampDisabled() const { return disabled_; }
  const std::vector<std::string>& interArmNames() const { return inter_arm_names_; }

 private:
  std::optional<bool> sphereAnswer(const StateType& state,
                                   const std::vector<std::string>& other_names,
                                   const std::vector<StateType>& other_states,
                                   const ArmJoints& joints, CollisionsCollective& collisions);
  VampEnvironmentSyncOptions syncOptions() const;
  std::optional<VampInterArmChecker::Attachment> otherArmAttachment(
      const VampInterArmChecker::Arm& arm);

  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
  std::shared_ptr<VampBackend> backend_;
  CoalMultiArmValidityChecker coal_;
  std::shared_ptr<VampInterArmChecker> inter_arm_checker_;
  bool disabled_ = false;
  std::vector<std::string> inter_arm_names_;
  std::uint64_t attachment_scene_version_ = 0;
  std::map<std::string, std::vector<std::string>> sphere_link_names_;
  std::vector<std::tuple<std::string, std::size_t, std::string, std::size_t>> pending_sphere_pairs_;
};

}  // namespace qel::vamp_backend
