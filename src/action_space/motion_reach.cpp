/*
 * Bounds how far any point of a moving body can travel per unit of change in each joint
 * coordinate. motionReach builds a bound from the chain geometry for the links and attached
 * bodies, reachNow tightens it for the present pose and one step, and relativeReach combines two
 * bodies into a bound on their relative motion. Coordinates follow the move group's joint order
 * throughout, so one index means the same joint value in MovingBody, JointAxes and step. Joint and
 * shape poses are read as they stand, so they have to be up to date, and JointAxes::update has to
 * run before reachNow with the same step.
 */
#include "action_space/motion_reach.h"

#include <algorithm>
#include <cmath>

#include <coal/collision_object.h>

#include "collision/coal_model.h"
#include "pinocchio/multibody.hpp"

namespace qel {

namespace {

enum class JointKind { Revolute, Prismatic, Other };

JointKind kindOf(const std::string& type) {
  // pinocchio short names: JointModelRX, JointModelRUBZ, JointModelRevoluteUnaligned,
  // JointModelPY, JointModelPrismaticUnaligned, JointModelPlanar, ...
  const std::string prefix = "JointModel";
  // Comparing a prefix is fine for shorter strings too: they simply differ. After it, substr
  // cannot be out of range.
  if (type.compare(0, prefix.size(), prefix) != 0) return JointKind::Other;
  const std::string rest = type.substr(prefix.size());
  if (rest == "RX" || rest == "RY" || rest == "RZ" || rest == "RUBX" || rest == "RUBY" ||
      rest == "RUBZ" || rest == "RevoluteUnaligned" || rest == "RevoluteUnboundedUnaligned") {
    return JointKind::Revolute;
  }
  if (rest == "PX" || rest == "PY" || rest == "PZ" || rest == "PrismaticUnaligned") {
    return JointKind::Prismatic;
  }
  return JointKind::Other;
}

double prismaticRange(const pin::PinModelTpl<double>& pin, std::size_t joint) {
  if (kindOf(pin.getJointType(joint)) != JointKind::Prismatic) return 0.0;
  const auto limits = pin.getJointPositionLimits(joint);
  const double range = limits(0, 1) - limits(0, 0);
  return std::isfinite(range) && range > 0.0 ? range : 0.0;
}

// Largest distance from `origin` to the corners of the shapes' local boxes,
// placed where the shapes stand now.
double extentAround(const std::vector<std::shared_ptr<::coal::CollisionObject>>& shapes,
                    const Eigen::Vector3d& origin) {
  double extent = 0.0;
  for (const auto& shape : shapes) {
    const ::coal::AABB& box = shape->collisionGeometry()->aabb_local;
    const ::coal::Transform3s& tf = shape->getTransform();
    // The bits of corner choose min or max per axis: 5 is binary 101, so max x, min y, max z. The
    // point of a box farthest from a given point is a corner, so eight checks bound the whole box.
    for (int corner = 0; corner < 8; ++corner) {
      const ::coal::Vec3s local((corner & 1) ? box.max_[0] : box.min_[0],
                                (corner & 2) ? box.max_[1] : box.min_[1],
                                (corner & 4) ? box.max_[2] : box.min_[2]);
      const ::coal::Vec3s world = tf.transform(local);
      extent = std::max(extent, (world - origin).norm());
    }
  }
  return extent;
}

// The shapes and joints must be in the same current pose. A body with an empty chain keeps zero
// reach and position -1, and so counts as not moved by any coordinate.
MovingBody reachOf(const ArticulationTpl<double>& arm, const std::string& name,
                   const std::string& prefixed_link,
                   const std::vector<std::shared_ptr<::coal::CollisionObject>>& shapes) {
  const auto& pin = *arm.getPinocchioModel();
  MovingBody body;
  body.name = name;
  body.shapes = shapes;
  body.chain = pin.getChainJointIndex(prefixed_link);
  const std::size_t dof = arm.getQposDim();
  body.reach.assign(dof, 0.0);
  body.chain_position.assign(dof, -1);
  if (body.chain.empty()) return body;

  const auto& base = arm.getBaseIsometry();
  std::vector<Eigen::Vector3d> origins;
  origins.reserve(body.chain.size());
  for (const std::size_t joint : body.chain)
    origins.push_back(base * pin.getJointPose(joint).translation());
  // Distance bound from each chain joint's origin to the body's geometry.
  // The gap between two joint origins is fixed unless the later joint is
  // prismatic; then it can grow by that joint's whole range.
  std::vector<double> radius(body.chain.size());
  // Works from the body back to the base by the triangle inequality. An extent of 0.1 and gaps of
  // 0.3 and 0.4 give radii of 0.1, 0.4 and 0.8; a prismatic later joint with range 0.2 would add
  // 0.2.
  radius.back() = extentAround(shapes, origins.back());
  for (std::size_t i = body.chain.size() - 1; i-- > 0;) {
    radius[i] = radius[i + 1] + (origins[i + 1] - origins[i]).norm() +
                prismaticRange(pin, body.chain[i + 1]);
  }

  std::size_t offset = 0;
  for (const std::size_t joint : arm.getMoveGroupJointIndices()) {
    const std::size_t nv = pin.getJointDim(joint);
    const auto at = std::find(body.chain.begin(), body.chain.end(), joint);
    if (at != body.chain.end()) {
      const auto position = static_cast<std::size_t>(at - body.chain.begin());
      double per_unit;
      switch (kindOf(pin.getJointType(joint))) {
        case JointKind::Revolute:
          // A turn moves a point by at most radius times angle: a radius of 0.8 and 0.1 rad give
          // 0.08.
          per_unit = radius[position];
          break;
        case JointKind::Prismatic:
          per_unit = 1.0;
          break;
        default:
          // Such a joint may both turn and shift the body, so one unit of translation is added to
          // the turning bound.
          per_unit = radius[position] + 1.0;
          break;
      }
      for (std::size_t k = 0; k < nv && offset + k < dof; ++k) {
        body.reach[offset + k] = per_unit;
        body.chain_position[offset + k] = static_cast<int>(position);
      }
    }
    // Advances for joints outside the chain as well; otherwise later coordinates would be assigned
    // to the wrong joint.
    offset += nv;
  }
  return body;
}

// The axis of a revolute joint in its own frame; false for other joints.
bool localAxis(const pin::PinModelTpl<double>& pin, std::size_t joint, Eigen::Vector3d& axis) {
  const std::string type = pin.getJointType(joint);
  if (kindOf(type) != JointKind::Revolute) return false;
  const auto& model = pin.model().joints[pin.getJointId(joint)];
  if (type == "JointModelRevoluteUnaligned") {
    // The type name must match the variant's content, since boost::get throws on a different
    // alternative.
    axis = boost::get<::pinocchio::JointModelRevoluteUnalignedTpl<double>>(model.toVariant()).axis;
  } else if (type == "JointModelRevoluteUnboundedUnaligned") {
    axis =
        boost::get<::pinocchio::JointModelRevoluteUnboundedUnalignedTpl<double>>(model.toVariant())
            .axis;
  } else {
    // The aligned names end in their axis letter, as in RX or RUBZ.
    const char last = type.back();
    axis = last == 'X' ? Eigen::Vector3d::UnitX()
                       : (last == 'Y' ? Eigen::Vector3d::UnitY() : Eigen::Vector3d::UnitZ());
  }
  // reachNow subtracts the squared projection on this axis, which is correct for a unit vector.
  axis.normalize();
  return true;
}

}  // namespace

// Links come first, then the attached bodies in the order given, so callers can tell them apart by
// index.
std::vector<MovingBody> motionReach(
    const ArticulationTpl<double>& arm,
    const std::vector<std::shared_ptr<const AttachedBodyTpl<double>>>& bodies) {
  std::vector<MovingBody> out;
  const auto& links = arm.getCOALModel()->getCollisionObjects();
  out.reserve(links.size() + bodies.size());
  for (const auto& link : links) out.push_back(reachOf(arm, link->name, link->name, link->shapes));
  const auto& user_links = arm.getUserLinkNames();
  for (const auto& body : bodies) {
    const int id = body->getAttachedLinkId();
    const std::string link = (id >= 0 && static_cast<std::size_t>(id) < user_links.size())
                                 ? arm.toPrefixedName(user_links[static_cast<std::size_t>(id)])
                                 : std::string();
    out.push_back(reachOf(arm, body->getName(), link, body->getObject()->shapes));
  }
  return out;
}

JointAxes::JointAxes(const ArticulationTpl<double>& arm) {
  const auto& pin = *arm.getPinocchioModel();
  for (const std::size_t joint : arm.getMoveGroupJointIndices()) {
    const std::size_t nv = pin.getJointDim(joint);
    Eigen::Vector3d axis;
    // Joints that are not revolute with one coordinate are stored as -1, which makes update and
    // reachNow pass over them.
    const bool revolute = nv == 1 && localAxis(pin, joint, axis);
    for (std::size_t k = 0; k < nv; ++k) {
      joint_.push_back(revolute ? static_cast<int>(joint) : -1);
      local_axis_.push_back(revolute ? axis : Eigen::Vector3d::Zero());
    }
  }
  origin_.assign(joint_.size(), Eigen::Vector3d::Zero());
  direction_.assign(joint_.size(), Eigen::Vector3d::Zero());
}

void JointAxes::update(const ArticulationTpl<double>& arm, const std::vector<double>& step) {
  const auto& pin = *arm.getPinocchioModel();
  const auto& base = arm.getBaseIsometry();
  for (std::size_t d = 0; d < joint_.size() && d < step.size(); ++d) {
    // Skipped entries keep the values of an earlier pose. reachNow skips coordinates with a zero
    // step too, so it must get the step used here.
    if (joint_[d] < 0 || step[d] == 0.0) continue;
    const auto pose = pin.getJointPose(static_cast<std::size_t>(joint_[d]));
    origin_[d] = base * pose.translation();
    // Uses the rotations alone, because a direction is not affected by translation.
    direction_[d] = base.linear() * pose.linear() * local_axis_[d];
  }
}

// Starts from the general bound and lowers it for revolute coordinates that move in this step.
// Steps are expected as non-negative amounts, since a negative one would reduce the drift. The
// result holds for this pose and step; corners is the caller's buffer, reused to save allocations.
void reachNow(const MovingBody& body, const JointAxes& axes, const std::vector<double>& step,
              std::vector<double>& out, std::vector<Eigen::Vector3d>& corners) {
  out = body.reach;
  const auto& revolute = axes.revoluteJoint();
  corners.clear();
  for (std::size_t d = 0; d < out.size() && d < step.size(); ++d) {
    if (step[d] == 0.0 || body.chain_position[d] < 0 || revolute[d] < 0) continue;
    // The corners of the body's boxes as they stand now, placed once.
    if (corners.empty()) {
      for (const auto& shape : body.shapes) {
        const ::coal::AABB& box = shape->collisionGeometry()->aabb_local;
        const ::coal::Transform3s& tf = shape->getTransform();
        for (int corner = 0; corner < 8; ++corner) {
          corners.push_back(tf.transform(::coal::Vec3s((corner & 1) ? box.max_[0] : box.min_[0],
                                                       (corner & 2) ? box.max_[1] : box.min_[1],
                                                       (corner & 4) ? box.max_[2] : box.min_[2])));
        }
      }
    }
    // Farthest corner from the axis.
    const Eigen::Vector3d& origin = axes.origin(d);
    const Eigen::Vector3d& direction = axes.direction(d);
    double farthest_squared = 0.0;
    for (const Eigen::Vector3d& corner : corners) {
      // Distance to the axis by Pythagoras: for an offset of (0.3, 0.4, 0.5) and the z axis, 0.50
      // - 0.25 = 0.25, so the distance is 0.5. Measured from the origin it would be about 0.71.
      const Eigen::Vector3d offset = corner - origin;
      const double along = offset.dot(direction);
      farthest_squared = std::max(farthest_squared, offset.squaredNorm() - along * along);
    }
    const double farthest = std::sqrt(std::max(0.0, farthest_squared));
    // The joints below this one can carry the body away from the axis by at
    // most their own travel over the step.
    double drift = 0.0;
    for (std::size_t e = 0; e < out.size() && e < step.size(); ++e) {
      // Position -1 is never greater, so coordinates outside the chain add nothing. A lower joint
      // with reach 0.4 and step 0.05 adds 0.02.
      if (body.chain_position[e] > body.chain_position[d]) drift += body.reach[e] * step[e];
    }
    // Both values are upper bounds, so the smaller one holds: with a general reach of 0.8 and 0.5
    // + 0.02 here, the result is 0.52.
    out[d] = std::min(body.reach[d], farthest + drift);
  }
}

// Expects two bodies of the same arm, as b is indexed by the coordinates of a. Joints in the
// common start of both chains carry the bodies together and add nothing to their relative motion.
std::vector<double> relativeReach(const MovingBody& a, const MovingBody& b) {
  std::size_t common = 0;
  while (common < a.chain.size() && common < b.chain.size() && a.chain[common] == b.chain[common]) {
    ++common;
  }
  const int shared = static_cast<int>(common);
  std::vector<double> reach(a.reach.size(), 0.0);
  for (std::size_t d = 0; d < reach.size(); ++d) {
    // For chains 1 2 3 4 and 1 2 5, two joints are shared: joints 3 and 4 count through a, joint 5
    // through b, and 1 and 2 stay zero. Position -1 is below any shared count, so unrelated
    // coordinates drop out.
    if (a.chain_position[d] >= shared) reach[d] += a.reach[d];
    if (b.chain_position[d] >= shared) reach[d] += b.reach[d];
  }
  return reach;
}

}  // namespace qel
