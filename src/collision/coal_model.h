#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <coal/collision_data.h>
#include <pinocchio/geometry/fwd.hpp>

#include "collision/allowed_collision_matrix.h"
#include "collision/body_pair_table.h"
#include "collision/coal_model_fwd.h"
#include "collision/coal_object.h"
#include "collision/collision_common.h"
#include "kinematics/pin_model.h"
#include "kinematics/pose.h"
#include "kinematics/value_ptr.h"

namespace coal {
class DynamicAABBTreeCollisionManager;  // include broadphase_dynamic_AABB_tree.h to use it
}

namespace qel::collision_detection::coal {

/// Collision geometry of one articulation as coal objects, one per link with
/// collision geometry, with the link pairs that self checks look at.
template <typename S>
class COALModelTpl {
 public:
  using PinModelPtr = std::shared_ptr<pin::PinModelTpl<S>>;
  using ObjectPtr = std::shared_ptr<COALObject<S>>;
  using ACMPtr = std::shared_ptr<AllowedCollisionMatrix>;
  using BroadPhasePtr = std::shared_ptr<::coal::DynamicAABBTreeCollisionManager>;
  using Pairs = std::vector<std::pair<size_t, size_t>>;

  /// Builds one object per link from the URDF's collision geometry, placed at
  /// the link poses of the kinematic model's last forward kinematics. A
  /// non-empty SRDF path drops the pairs it disables.
  COALModelTpl(const PinModelPtr& model, const std::string& srdf_filename = "",
               bool verbose = false);

  /// Independent copy bound to `model`: cloned objects, its own broad phase.
  COALModelTpl(const COALModelTpl& other, const PinModelPtr& model);
  ~COALModelTpl();

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  /// Current for the objects' last poses.
  const BroadPhasePtr& getBroadPhase() const;
  const std::vector<ObjectPtr>& getCollisionObjects() const { return collision_objects_; }
  const std::vector<std::string>& getCollisionLinkNames() const { return collision_link_names_; }
  const Pairs& getCollisionPairs() const { return collision_pairs_; }
  const std::vector<std::string>& getUserLinkNames() const { return user_link_names_; }
  const std::vector<size_t>& getCollisionLinkUserIndices() const {
    return collision_link_user_indices_;
  }

  /// The order of the link poses given to updateCollisionObjects.
  void setLinkOrder(const std::vector<std::string>& names);
  void removeCollisionPairsFromSRDF(const std::string& srdf_filename);
  /// Back to every pair of distinct collision links.
  void resetCollisionPairs();
  void printCollisionPairs() const;

  /// Moves every object to its link's pose (poses in user link order) and
  /// refreshes the broad phase's volumes.
  void updateCollisionObjects(const std::vector<Pose<S>>& link_poses) const;
  /// The same from isometries; only the entries of collision links are read.
  void updateCollisionObjects(
      const std::vector<Eigen::Transform<S, 3, Eigen::Isometry>>& link_poses) const;

  bool isStateColliding(const ACMPtr& acm) const;
  std::vector<CollisionReport> checkSelfCollision(const ::coal::CollisionRequest& request,
                                                  const ACMPtr& acm) const;
  std::vector<CollisionReport> checkCollisionWith(const std::shared_ptr<COALModelTpl>& other,
                                                  const ::coal::CollisionRequest& request,
                                                  const ACMPtr& acm) const;
  /// One report per shape of the object that touches the model.
  std::vector<CollisionReport> checkCollisionWith(const ObjectPtr& object,
                                                  const ::coal::CollisionRequest& request,
                                                  const ACMPtr& acm) const;
  /// Checked pairs in contact, without any matrix.
  std::vector<std::pair<std::string, std::string>> collidingLinkPairs(
      const ::coal::CollisionRequest& request = ::coal::CollisionRequest()) const;

  DistanceReport distanceSelf(const ::coal::DistanceRequest& request, const ACMPtr& acm) const;
  DistanceReport distanceWith(const std::shared_ptr<COALModelTpl>& other,
                              const ::coal::DistanceRequest& request, const ACMPtr& acm) const;
  DistanceReport distanceWith(const ObjectPtr& object, const ::coal::DistanceRequest& request,
                              const ACMPtr& acm) const;
  S distanceToSelfCollision(const ACMPtr& acm) const;
  S distanceToCollisionWith(const std::shared_ptr<COALModelTpl>& other, const ACMPtr& acm) const;
  S distanceToCollisionWith(const ObjectPtr& object, const ACMPtr& acm) const;

 private:
  void buildPairsFromAllLinks();
  void rebuildBroadPhase();
  // The self-check pairs by link id, decided for `acm` as it stands now.
  const BodyPairTable& selfTable(const AllowedCollisionMatrix& acm) const;

  std::string name_;
  PinModelPtr pin_model_;
  pin::ValuePtr<::pinocchio::GeometryModel> geometry_model_;
  pin::ValuePtr<::pinocchio::GeometryData> geometry_data_;
  std::string package_dir_;
  std::vector<ObjectPtr> collision_objects_;
  std::vector<std::string> collision_link_names_;
  Pairs collision_pairs_;
  std::vector<std::string> user_link_names_;
  std::vector<size_t> collision_link_user_indices_;
  BroadPhasePtr broad_phase_;
  mutable bool broad_phase_stale_ = false;
  mutable BodyPairTable self_table_;
  mutable bool self_table_stale_ = true;
  bool verbose_;
};

extern template class COALModelTpl<double>;

template <typename S>
using COALModelTplPtr = std::shared_ptr<COALModelTpl<S>>;

}  // namespace qel::collision_detection::coal
