#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "collision/coal_object.h"
#include "kinematics/pin_model_fwd.h"
#include "kinematics/pose.h"
#include "world/articulation.h"

namespace qel {

/// A world object carried by one link of an articulation at a fixed pose
/// relative to that link. Touch links name the bodies (prefixed link names or
/// object names) the object may touch.
template <typename S>
class AttachedBodyTpl {
 public:
  using Object = collision_detection::coal::COALObject<S>;
  using ObjectPtr = std::shared_ptr<Object>;
  using ArticulationPtr = std::shared_ptr<ArticulationTpl<S>>;
  using PinModelPtr = std::shared_ptr<pin::PinModelTpl<S>>;
  using Isometry3 = Eigen::Transform<S, 3, Eigen::Isometry>;

  /// Stores the binding and moves the object onto the link at once. Throws
  /// the kinematic model's error for a link id outside the user links.
  AttachedBodyTpl(const std::string& name, const ObjectPtr& object,
                  const ArticulationPtr& attached_articulation, int attached_link_id,
                  const Pose<S>& pose, const std::vector<std::string>& touch_links);

  /// Moves the shared object (and its shapes) to the link's world pose times
  /// the relative pose, as of the articulation's last setQpos.
  void updatePose() const;

  /// Link world pose times the relative pose.
  Isometry3 getGlobalPose() const;
  /// Base pose times the kinematic model's link pose.
  Isometry3 getAttachedLinkGlobalPose() const;

  const std::string& getName() const { return name_; }
  const ObjectPtr& getObject() const { return object_; }
  const ArticulationPtr& getAttachedArticulation() const { return attached_articulation_; }
  int getAttachedLinkId() const { return attached_link_id_; }
  const Isometry3& getPose() const { return pose_; }
  /// The object follows at the next updatePose.
  void setPose(const Isometry3& pose) { pose_ = pose; }
  const std::vector<std::string>& getTouchLinks() const { return touch_links_; }
  /// The allowed-collision matrix is not changed here.
  void setTouchLinks(const std::vector<std::string>& touch_links) { touch_links_ = touch_links; }

 private:
  std::string name_;
  ObjectPtr object_;
  ArticulationPtr attached_articulation_;
  PinModelPtr pin_model_;
  int attached_link_id_;
  Isometry3 pose_;
  std::vector<std::string> touch_links_;
};

extern template class AttachedBodyTpl<double>;

template <typename S>
using AttachedBodyTplPtr = std::shared_ptr<AttachedBodyTpl<S>>;

using AttachedBody = AttachedBodyTpl<double>;
using AttachedBodyPtr = std::shared_ptr<AttachedBody>;

}  // namespace qel
