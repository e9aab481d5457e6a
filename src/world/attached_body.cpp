/*
 * Carries an object on an articulation link: base pose, link pose and stored relative pose
 * multiply into a world pose, which is written into the shared object and its shapes. Moving the
 * articulation does not trigger this, so updatePose must run afterwards.
 */
#include "world/attached_body.h"

#include "kinematics/pin_model.h"

namespace qel {

template <typename S>
AttachedBodyTpl<S>::AttachedBodyTpl(const std::string& name, const ObjectPtr& object,
                                    const ArticulationPtr& attached_articulation,
                                    int attached_link_id, const Pose<S>& pose,
                                    const std::vector<std::string>& touch_links)
    : name_(name),
      object_(object),
      attached_articulation_(attached_articulation),
      pin_model_(attached_articulation->getPinocchioModel()),
      attached_link_id_(attached_link_id),
      pose_(pose.toIsometry()),
      touch_links_(touch_links) {
  updatePose();
}

template <typename S>
typename AttachedBodyTpl<S>::Isometry3 AttachedBodyTpl<S>::getAttachedLinkGlobalPose() const {
  // A negative id becomes an index past the end, which the model rejects.
  return attached_articulation_->getBaseIsometry() *
         pin_model_->getLinkPose(static_cast<size_t>(attached_link_id_));
}

template <typename S>
typename AttachedBodyTpl<S>::Isometry3 AttachedBodyTpl<S>::getGlobalPose() const {
  return getAttachedLinkGlobalPose() * pose_;
}

template <typename S>
void AttachedBodyTpl<S>::updatePose() const {
  // Computed before anything is written, so a rejected link id throws with the object still
  // unmoved.
  const Isometry3 global = getGlobalPose();
  object_->pose = global;
  for (size_t i = 0; i < object_->shapes.size(); ++i) {
    const Isometry3 shape_pose = global * object_->shape_poses[i];
    auto& shape = *object_->shapes[i];
    shape.setTransform(shape_pose.linear(), shape_pose.translation());
    // Setting a coal transform leaves the cached AABB as it was; without this a broad phase would
    // see the old place.
    shape.computeAABB();
  }
}

template class AttachedBodyTpl<double>;

}  // namespace qel
