#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "world/articulation.h"
#include "world/attached_body.h"

namespace qel {

/// A body that moves with an arm's joints, with bounds on how far any of its
/// points can travel per unit of each move-group joint.
struct MovingBody {
  std::string name;
  /// Per move-group value: metres of travel per radian (or per metre).
  std::vector<double> reach;
  /// Per move-group value: position of its joint on the body's chain from
  /// the root, or -1 when the joint does not move the body.
  std::vector<int> chain_position;
  /// Joints (user indices) from the root to the body.
  std::vector<std::size_t> chain;
  /// The body's shapes, which the arm moves.
  std::vector<std::shared_ptr<::coal::CollisionObject>> shapes;
};

/// Where the revolute move-group joints' axes stand at the arm's current
/// joint values, for the values of `step` that are not zero.
class JointAxes {
 public:
  explicit JointAxes(const ArticulationTpl<double>& arm);
  void update(const ArticulationTpl<double>& arm, const std::vector<double>& step);
  /// Per move-group value: the joint's user index, or -1 when it is not a
  /// revolute joint with a known axis.
  const std::vector<int>& revoluteJoint() const { return joint_; }
  const Eigen::Vector3d& origin(std::size_t dof) const { return origin_[dof]; }
  const Eigen::Vector3d& direction(std::size_t dof) const { return direction_[dof]; }

 private:
  std::vector<int> joint_;
  std::vector<Eigen::Vector3d> local_axis_;
  std::vector<Eigen::Vector3d> origin_;
  std::vector<Eigen::Vector3d> direction_;
};

/// Tighter travel bounds over a piece of motion with joint changes `step`
/// that starts where the arm stands now: a revolute joint moves a point by
/// its distance from the axis, which over the piece changes only through the
/// joints further down the chain. Writes one value per
/// move-group value into `out` (never above `body.reach`).
/// `corners` is scratch space.
void reachNow(const MovingBody& body, const JointAxes& axes, const std::vector<double>& step,
              std::vector<double>& out, std::vector<Eigen::Vector3d>& corners);

/// The arm's collision links, in the collision model's order, then `bodies`
/// (bodies attached to the arm), with their travel bounds at the current
/// joint values. A revolute joint moves a point at most by its distance from
/// the joint axis, which is no more than the chain of joint origins down to
/// the body plus the body's extent around its own joint; a prismatic joint
/// moves it by the joint change. Joints of other kinds count both.
std::vector<MovingBody> motionReach(
    const ArticulationTpl<double>& arm,
    const std::vector<std::shared_ptr<const AttachedBodyTpl<double>>>& bodies);

/// Bounds on how fast two bodies of one arm can move relative to each other:
/// the joints they share move them as one rigid piece and do not count.
std::vector<double> relativeReach(const MovingBody& a, const MovingBody& b);

}  // namespace qel
