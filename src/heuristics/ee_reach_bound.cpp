/*
 * Computes a capsule around everything the end effector can reach, by walking the joint chain from
 * its first moving joint to the end-effector frame and adding up the largest distance each joint
 * can contribute. Kinematics at the current joint positions fix the capsule's axis: a point for a
 * rotating first joint, a segment for a sliding one. Wherever no finite bound can be given, the
 * result keeps its infinite radius, so contains accepts every finite point.
 */
#include "heuristics/ee_reach_bound.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kinematics/pin_model.h"
#include "pinocchio/algorithm/kinematics.hpp"
#include "world/articulation.h"

namespace qel {
namespace {

using Model = pinocchio::ModelTpl<double>;
using Data = pinocchio::DataTpl<double>;

enum class JointKind { kRotating, kSliding, kOther };

// Goes by the library's type names; a type in neither set is kOther, which makes the bound
// infinite if such a joint moves.
JointKind kindOf(const Model& model, pinocchio::JointIndex j) {
  const std::string type = model.joints[j].shortname();
  static const std::set<std::string> rotating{
      "JointModelRX",        "JointModelRY",
      "JointModelRZ",        "JointModelRevoluteUnaligned",
      "JointModelRUBX",      "JointModelRUBY",
      "JointModelRUBZ",      "JointModelRevoluteUnboundedUnaligned",
      "JointModelSpherical", "JointModelSphericalZYX"};
  static const std::set<std::string> sliding{"JointModelPX", "JointModelPY", "JointModelPZ",
                                             "JointModelPrismaticUnaligned"};
  if (rotating.count(type)) return JointKind::kRotating;
  if (sliding.count(type)) return JointKind::kSliding;
  return JointKind::kOther;
}

// World position of joint j's origin before its own motion.
Eigen::Vector3d originOf(const Model& model, const Data& data, pinocchio::JointIndex j,
                         const Eigen::Isometry3d& base) {
  // Reads the parent's pose from data, so forwardKinematics must have run on it.
  const auto placement = data.oMi[model.parents[j]] * model.jointPlacements[j];
  return base * Eigen::Vector3d(placement.translation());
}

}  // namespace

double EEReachBound::distanceToAxis(const Eigen::Vector3d& p) const {
  const Eigen::Vector3d d = b - a;
  const double len2 = d.squaredNorm();
  // Clamping puts points beyond an end at that end. With a at the origin, b at height 0.4 and p =
  // (0.3, 0, 0.8), t = 0.32 / 0.16 = 2 becomes 1 and the distance is 0.5. A segment of zero length
  // counts as the point a.
  const double t = len2 > 0.0 ? std::clamp((p - a).dot(d) / len2, 0.0, 1.0) : 0.0;
  return (p - (a + t * d)).norm();
}

EEReachBound computeEEReachBound(const ArticulationTpl<double>& articulation) {
  EEReachBound bound;
  const auto& pin_model = *articulation.getPinocchioModel();
  const Model& model = pin_model.model();
  const auto& ees = articulation.getMoveGroupEndEffectors();
  // With several end effectors only the first is bounded; with none, or an unknown frame, the
  // bound stays infinite.
  if (ees.empty()) return bound;
  const std::string ee = articulation.toPrefixedName(ees.front());
  if (!model.existFrame(ee)) return bound;
  const auto& frame = model.frames[model.getFrameId(ee)];

  // The articulation and the model number joints differently, so they are matched by name.
  std::set<pinocchio::JointIndex> moving;
  for (const std::size_t user : articulation.getMoveGroupJointIndices()) {
    const std::string name = pin_model.getJointName(user, true);
    if (model.existJointName(name)) moving.insert(model.getJointId(name));
  }
  // The chain from the root to the end effector's joint, root first; the
  // part above its first moving joint stays in place.
  const std::vector<pinocchio::JointIndex>& chain = model.supports[frame.parentJoint];
  // Stays at chain.size() when no joint on the chain moves.
  std::size_t first = chain.size();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (moving.count(chain[i])) {
      first = i;
      break;
    }
  }

  // A separate Data object, so the kinematics here do not overwrite results held by the
  // articulation.
  Data data(model);
  const Eigen::VectorXd q = pin_model.qposUser2Pinocchio(articulation.getCurrQpos());
  pinocchio::forwardKinematics(model, data, q);
  const Eigen::Isometry3d& base = articulation.getBaseIsometry();
  // The end effector cannot move, so the capsule shrinks to its present position.
  if (first == chain.size()) {
    bound.a = bound.b =
        base * Eigen::Vector3d((data.oMi[frame.parentJoint] * frame.placement).translation());
    bound.radius = 0.0;
    return bound;
  }

  // Offset from joint chain[i]'s frame to the next origin on the chain.
  auto nextOffset = [&](std::size_t i) -> Eigen::Vector3d {
    return i + 1 < chain.size() ? model.jointPlacements[chain[i + 1]].translation()
                                : frame.placement.translation();
  };
  auto travel = [&](pinocchio::JointIndex j, double& lo, double& hi) {
    const int iq = model.idx_qs[j];
    lo = model.lowerPositionLimit[iq];
    hi = model.upperPositionLimit[iq];
    // NaN limits fail isfinite as well, so they count as no limits.
    return std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
  };

  double radius = 0.0;
  std::size_t from = first;
  const pinocchio::JointIndex root = chain[first];
  if (kindOf(model, root) == JointKind::kSliding) {
    double lo = 0.0, hi = 0.0;
    if (!travel(root, lo, hi)) return bound;
    // The next origin moves along the joint's axis, linearly in its value.
    auto sweptTo = [&](double value) {
      Eigen::VectorXd qs = q;
      // Only the root's value changes. Two evaluations suffice because the path between the limits
      // is straight.
      qs[model.idx_qs[root]] = value;
      Data d(model);
      pinocchio::forwardKinematics(model, d, qs);
      const auto next = first + 1 < chain.size()
                            ? d.oMi[root] * model.jointPlacements[chain[first + 1]]
                            : d.oMi[root] * frame.placement;
      return Eigen::Vector3d(base * Eigen::Vector3d(next.translation()));
    };
    bound.a = sweptTo(lo);
    bound.b = sweptTo(hi);
    // The segment already runs through the next origin, so the root's own link must not be added
    // to the radius.
    from = first + 1;
  } else {
    // The origin before the joint's own motion stays put however the joint turns, so both ends
    // coincide.
    bound.a = bound.b = originOf(model, data, root, base);
  }
  for (std::size_t i = from; i < chain.size(); ++i) {
    const pinocchio::JointIndex j = chain[i];
    // Summing lengths assumes the arm fully stretched, which no pose can exceed: links of 0.3,
    // 0.25 and 0.1 give a radius of 0.65.
    const double link = nextOffset(i).norm();
    switch (kindOf(model, j)) {
      case JointKind::kRotating:
        radius += link;
        break;
      case JointKind::kSliding: {
        double lo = 0.0, hi = 0.0;
        if (!travel(j, lo, hi)) return EEReachBound{};
        // A link of 0.1 with limits -0.05 and 0.4 adds 0.1 + 0.4 = 0.5. The full travel is added
        // even if the joint is outside the move group, which only widens the bound.
        radius += link + std::max(std::abs(lo), std::abs(hi));
        break;
      }
      case JointKind::kOther:
        if (moving.count(j)) return EEReachBound{};
        // A joint held still: its present offset to the next origin.
        radius += (data.oMi[j].act(nextOffset(i)) -
                   originOf(model, data, j, Eigen::Isometry3d::Identity()))
                      .norm();
        break;
    }
  }
  bound.radius = radius;
  return bound;
}

}  // namespace qel
