/*
 * Answers pose, inverse kinematics, joint, limit and Jacobian queries for an articulation found by
 * name in the planning world. The move group's values are picked out of the full qpos, or put into
 * it, by each joint's offset and dimension. The Pinocchio model is shared state: link poses are
 * read from its last forward kinematics, so computeIK and computeJacobian, which evaluate other
 * joint values, run it again at the current qpos before they return. Joint velocities and
 * manipulability are built on getJacobian.
 */
#include "planner_interface/articulation_kinematics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "kinematics/pin_model.h"
#include "kinematics/utils.h"
#include "world/planning_world.h"

namespace qel {

namespace {

using Model = pin::PinModelTpl<double>;

// Gives a mutable model although the articulation is const, so evaluating other joint values
// through it can disturb what later calls read.
Model& modelOf(const ArticulationTpl<double>& articulation) {
  const auto& model = articulation.getPinocchioModel();
  if (!model) {
    throw std::runtime_error("Pinocchio model not found for articulation '" +
                             articulation.getName() + "'");
  }
  return *model;
}

// The link's Jacobian at a full user qpos, in the world frame unless local,
// reduced to the move-group columns when asked.
Eigen::MatrixXd jacobianAt(const ArticulationTpl<double>& articulation, Model& model,
                           const Eigen::VectorXd& qpos, const std::string& link_name, bool local,
                           bool move_group_only) {
  const auto& links = articulation.getUserLinkNames();
  if (std::find(links.begin(), links.end(), link_name) == links.end()) {
    throw std::runtime_error("Link '" + link_name + "' not found on articulation '" +
                             articulation.getName() + "'");
  }
  const auto index = static_cast<std::size_t>(
      model.getLinkIndex(articulation.getPrefixedLinkName(link_name), true));
  Eigen::MatrixXd J = model.computeLinkJacobian(qpos, index, local);
  if (!local) {
    // The model works in the articulation's base frame, so the two three-row blocks are turned by
    // the base's rotation; its translation is not applied. Eigen evaluates a matrix product into a
    // temporary before assigning, which lets the same block stand on both sides.
    const Eigen::Matrix3d R = articulation.getBaseIsometry().linear();
    J.topRows(3) = R * J.topRows(3);
    J.bottomRows(3) = R * J.bottomRows(3);
  }
  if (!move_group_only) return J;
  // Columns are packed in move-group order: for one-value joints at offsets 0 and 2, columns 0 and
  // 2 of J become columns 0 and 1. The matrix starts uninitialised, so the joint dimensions must
  // add up to getQposDim for each column to be written.
  Eigen::MatrixXd out(6, static_cast<Eigen::Index>(articulation.getQposDim()));
  Eigen::Index column = 0;
  for (const std::size_t joint : articulation.getMoveGroupJointIndices()) {
    const auto offset = static_cast<Eigen::Index>(model.getJointId(joint, true));
    const auto dim = static_cast<Eigen::Index>(model.getJointDim(joint, true));
    out.middleCols(column, dim) = J.middleCols(offset, dim);
    column += dim;
  }
  return out;
}

}  // namespace

ArticulationKinematics::ArticulationKinematics(PlanningWorldTpl<double>& world) : world_(world) {}

std::shared_ptr<ArticulationTpl<double>> ArticulationKinematics::articulationOrThrow(
    const std::string& name) const {
  auto articulation = world_.getArticulation(name);
  if (!articulation) throw std::runtime_error("Articulation '" + name + "' not found");
  return articulation;
}

// Moves the articulation to qpos and leaves it there; the end-effector pose is read only after
// that. An unknown name throws before the world is touched. A caller that wants the old state back
// must save it first.
Pose<double> ArticulationKinematics::computeFK(const std::string& articulation_name,
                                               const Eigen::VectorXd& qpos) const {
  const auto articulation = articulationOrThrow(articulation_name);
  world_.setQpos(articulation_name, qpos);
  return Pose<double>(articulation->getCurrEEPose());
}

// Solves for the first move-group end effector, starting from the seed and passing the joint
// limits to the solver. The target lists roll, pitch, yaw while the quaternion helper takes yaw
// first, hence the indices 5, 4, 3. When the solver fails, this returns false and leaves solution
// as it was; a wrong target length or a missing end effector throws.
bool ArticulationKinematics::computeIK(const std::string& articulation_name,
                                       const std::vector<double>& target, std::vector<double> seed,
                                       std::vector<double>& solution) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  if (target.size() != 6) {
    throw std::runtime_error("computeIK: the target pose for articulation '" + articulation_name +
                             "' must hold 6 values [x, y, z, roll, pitch, yaw], got " +
                             std::to_string(target.size()));
  }
  // The target is in the articulation's base frame.
  const Pose<double> goal(Eigen::Vector3d(target[0], target[1], target[2]),
                          utils::yawPitchRollToQuaternion(target[5], target[4], target[3]));
  // Kept before padding, as it bounds how many values the caller gets back: a seed of 7 for a
  // model with 9 limit rows is filled up with two zeros, and the solution holds the first 7 of the
  // solver's values.
  const std::size_t seed_length = seed.size();
  std::vector<double> lower;
  std::vector<double> upper;
  for (const auto& limits : model.getJointsPositionLimits(true)) {
    for (Eigen::Index r = 0; r < limits.rows(); ++r) {
      lower.push_back(limits(r, 0));
      upper.push_back(limits(r, 1));
    }
  }
  if (seed.size() < lower.size()) seed.resize(lower.size(), 0.0);
  const auto& end_effectors = articulation->getMoveGroupEndEffectors();
  if (end_effectors.empty()) {
    throw std::runtime_error("No end effector specified for articulation '" + articulation_name +
                             "'");
  }
  const auto link = static_cast<std::size_t>(
      model.getLinkIndex(articulation->getPrefixedLinkName(end_effectors.front()), true));
  const Eigen::Map<const Eigen::VectorXd> q_init(seed.data(),
                                                 static_cast<Eigen::Index>(seed.size()));
  const Eigen::Map<const Eigen::VectorXd> q_min(lower.data(),
                                                static_cast<Eigen::Index>(lower.size()));
  const Eigen::Map<const Eigen::VectorXd> q_max(upper.data(),
                                                static_cast<Eigen::Index>(upper.size()));
  const auto result =
      model.computeIKCLIKJL(link, goal, q_init, q_min, q_max, 1e-5, 10000, 0.1, 1e-12);
  // Later link-pose reads must describe the articulation's own state again.
  model.computeForwardKinematics(articulation->getCurrQpos());
  const bool success = std::get<1>(result);
  if (success) {
    const Eigen::VectorXd& q = std::get<0>(result);
    const auto n = std::min<Eigen::Index>(static_cast<Eigen::Index>(seed_length), q.size());
    solution.assign(q.data(), q.data() + n);
  }
  return success;
}

// Goes through the six-value form, so the rotation is turned into roll, pitch, yaw and back. The
// angle formulas need a unit quaternion; q and -q give the same angles, since the components enter
// in products of two.
bool ArticulationKinematics::computeIK(const std::string& articulation_name,
                                       const Pose<double>& target, std::vector<double> seed,
                                       std::vector<double>& solution) const {
  const Eigen::Vector3d angles = utils::rotationToRollPitchYaw(target.q);
  const std::vector<double> list = {target.p.x(), target.p.y(), target.p.z(),
                                    angles[0],    angles[1],    angles[2]};
  return computeIK(articulation_name, list, seed, solution);
}

// Reads the pose the model holds from its last forward kinematics, with nothing recomputed here,
// and puts the base transform in front to go from the base frame to the world.
Pose<double> ArticulationKinematics::getLinkPose(const std::string& articulation_name,
                                                 const std::string& link_name) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  const auto index = static_cast<std::size_t>(
      model.getLinkIndex(articulation->getPrefixedLinkName(link_name), true));
  return Pose<double>(
      Eigen::Isometry3d(articulation->getBaseIsometry() * model.getLinkPose(index)));
}

std::vector<std::string> ArticulationKinematics::getActiveJointNames(
    const std::string& articulation_name) const {
  return articulationOrThrow(articulation_name)->getUserJointNames();
}

// Copies the values joint by joint in move-group order, the same layout computeJacobian expects
// for its qpos.
std::vector<double> ArticulationKinematics::getQpos(const std::string& articulation_name) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  const Eigen::VectorXd& current = articulation->getCurrQpos();
  std::vector<double> out;
  out.reserve(articulation->getQposDim());
  for (const std::size_t joint : articulation->getMoveGroupJointIndices()) {
    const auto offset = static_cast<Eigen::Index>(model.getJointId(joint, true));
    const auto dim = static_cast<Eigen::Index>(model.getJointDim(joint, true));
    for (Eigen::Index k = 0; k < dim; ++k) out.push_back(current[offset + k]);
  }
  return out;
}

std::vector<std::string> ArticulationKinematics::getMoveGroupJointNames(
    const std::string& articulation_name) const {
  return articulationOrThrow(articulation_name)->getMoveGroupJointNames();
}

std::vector<std::string> ArticulationKinematics::getMoveGroupJointTypes(
    const std::string& articulation_name) const {
  return articulationOrThrow(articulation_name)->getMoveGroupJointTypes();
}

// Row i holds the lower and upper limit of the i-th move-group joint. A joint with several limit
// rows, or none, does not fit that layout and throws.
Eigen::MatrixXd ArticulationKinematics::getMoveGroupJointLimits(
    const std::string& articulation_name) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  const auto& joints = articulation->getMoveGroupJointIndices();
  Eigen::MatrixXd out(static_cast<Eigen::Index>(joints.size()), 2);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const Eigen::MatrixXd limits = model.getJointPositionLimits(joints[i], true);
    if (limits.rows() != 1) {
      throw std::runtime_error(
          "get_move_group_joint_limits: joint '" + model.getJointName(joints[i], true) + "' has " +
          std::to_string(limits.rows()) + " position DOF; only single-DOF joints are supported");
    }
    out.row(static_cast<Eigen::Index>(i)) = limits.row(0);
  }
  return out;
}

std::vector<std::string> ArticulationKinematics::getGripperJointNames(
    const std::string& articulation_name) const {
  return world_.getGripperJointNames(articulation_name);
}

void ArticulationKinematics::setGripperQpos(const std::string& articulation_name,
                                            const Eigen::VectorXd& gripper_qpos) const {
  world_.setGripperQpos(articulation_name, gripper_qpos);
}

std::size_t ArticulationKinematics::getLinkIndex(const std::string& articulation_name,
                                                 const std::string& link_name) const {
  const auto articulation = articulationOrThrow(articulation_name);
  return static_cast<std::size_t>(
      modelOf(*articulation).getLinkIndex(articulation->getPrefixedLinkName(link_name), true));
}

std::vector<std::string> ArticulationKinematics::getLinkNames(
    const std::string& articulation_name) const {
  return articulationOrThrow(articulation_name)->getUserLinkNames();
}

// Evaluates at the current qpos, the state the link poses should already describe, so unlike
// computeJacobian it does not run forward kinematics again.
Eigen::MatrixXd ArticulationKinematics::getJacobian(const std::string& articulation_name,
                                                    const std::string& link_name, bool local,
                                                    bool move_group_only) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  return jacobianAt(*articulation, model, articulation->getCurrQpos(), link_name, local,
                    move_group_only);
}

Eigen::MatrixXd ArticulationKinematics::computeJacobian(const std::string& articulation_name,
                                                        const Eigen::VectorXd& qpos,
                                                        const std::string& link_name, bool local,
                                                        bool move_group_only) const {
  const auto articulation = articulationOrThrow(articulation_name);
  Model& model = modelOf(*articulation);
  const auto dim = articulation->getQposDim();
  // The loop below cuts qpos up by joint dimension, so a wrong length would read past its end or
  // drop values.
  if (static_cast<std::size_t>(qpos.size()) != dim) {
    throw std::runtime_error("Length of provided qpos " + std::to_string(qpos.size()) +
                             " =/= dimension of move_group qpos: " + std::to_string(dim));
  }
  // Joints outside the move group keep their current values: with group joints at offsets 0 and 2,
  // qpos [a, b] over a current [x, y, z] gives [a, y, b].
  Eigen::VectorXd full = articulation->getCurrQpos();
  Eigen::Index source = 0;
  for (const std::size_t joint : articulation->getMoveGroupJointIndices()) {
    const auto offset = static_cast<Eigen::Index>(model.getJointId(joint, true));
    const auto n = static_cast<Eigen::Index>(model.getJointDim(joint, true));
    full.segment(offset, n) = qpos.segment(source, n);
    source += n;
  }
  Eigen::MatrixXd J = jacobianAt(*articulation, model, full, link_name, local, move_group_only);
  // The model's link poses must keep describing the articulation's state.
  model.computeForwardKinematics(articulation->getCurrQpos());
  return J;
}

// Damped least squares through the singular value decomposition: the twist's share along each left
// singular vector is scaled by the gain and added along the matching right one. With damping 0.1,
// s = 1 gives a gain of about 0.99, and s = 0.01 also gives about 0.99, where the plain inverse
// would give 100. The twist must be in the frame that local selects.
Eigen::VectorXd ArticulationKinematics::computeJointVelocities(
    const std::string& articulation_name, const std::string& link_name,
    const Eigen::Matrix<double, 6, 1>& twist, double damping, bool local) const {
  const Eigen::MatrixXd J = getJacobian(articulation_name, link_name, local, true);
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd& s = svd.singularValues();
  Eigen::VectorXd out = Eigen::VectorXd::Zero(J.cols());
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (damping < 1e-9 && s[i] < 1e-9) continue;  // a vanishing direction, not a huge one
    const double gain = s[i] / (s[i] * s[i] + damping * damping);
    out += gain * svd.matrixU().col(i).dot(twist) * svd.matrixV().col(i);
  }
  return out;
}

double ArticulationKinematics::getManipulability(const std::string& articulation_name,
                                                 const std::string& link_name) const {
  // The square root of this determinant equals the product of the six singular values of J, so it
  // falls to zero at a singular pose; with fewer than six move-group columns the exact value is
  // zero.
  const Eigen::MatrixXd J = getJacobian(articulation_name, link_name, false, true);
  const double d = (J * J.transpose()).determinant();
  // Rounding can push a determinant that should be zero slightly below it, where the square root
  // would be NaN.
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

}  // namespace qel
