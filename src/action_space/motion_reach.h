#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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
};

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
