/*
 * Holds one planned articulation's joint limits, angle mask, copied action type and work counters,
 * and runs forward and inverse kinematics for it. The constructor fills the limits, mask and joint
 * count from the world's articulation, and the later methods rely on those staying index-aligned.
 * Forward kinematics goes through the installed pose function or through the shared planning
 * world, which it leaves at the queried configuration. Inverse kinematics takes its world as a
 * parameter and writes its output only on success, after which callers can bring angular joints
 * towards their limits with whole turns.
 */
#include "action_space/manipulation_arm.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "action_space/scoped_seconds.h"
#include "action_space/validity/multi_arm_validity_checker.h"
#include "common/console.h"
#include "kinematics/pin_model.h"
#include "kinematics/utils.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {
namespace {

using utils::kTwoPi;
// Beyond this many turns a value is wrapped with one remainder instead of
// turn by turn, so any finite value costs constant time.
constexpr double kMaxStepwiseTurns = 16.0;

// Largest v - k 2 pi (k >= 0) that is not above `upper`.
double wrapDown(double v, double upper) {
  // The negated comparison also returns a NaN unchanged, and with an infinite upper limit nothing
  // is ever wrapped.
  if (!(v > upper)) return v;
  if ((v - upper) / kTwoPi > kMaxStepwiseTurns) {
    // The remainder is how far v lies past upper after dropping full turns. For v = upper + 20
    // turns + 1 rad, r is 1 and the result is upper + 1 - 2 pi, the same angle just below the
    // limit. An exact multiple gives r = 0 and must return upper itself, since upper is still
    // allowed.
    const double r = std::fmod(v - upper, kTwoPi);
    return r == 0.0 ? upper : upper + r - kTwoPi;
  }
  while (v > upper) v -= kTwoPi;
  // Example with upper = 3.14: v = 4.0 takes one step and becomes about -2.28.
  return v;
}

// Smallest v + k 2 pi (k >= 0) that is not below `lower`.
double wrapUp(double v, double lower) {
  if (!(v < lower)) return v;
  if ((lower - v) / kTwoPi > kMaxStepwiseTurns) {
    // Mirror image of wrapDown: for v = lower - 20 turns - 1 rad, r is 1 and the result is lower -
    // 1 + 2 pi. An exact multiple lands on lower, which is itself allowed.
    const double r = std::fmod(lower - v, kTwoPi);
    return r == 0.0 ? lower : lower - r + kTwoPi;
  }
  while (v < lower) v += kTwoPi;
  return v;
}

}  // namespace

ManipulationArm::ManipulationArm(std::shared_ptr<PlanningWorldTpl<double>> world,
                                 const std::string& articulation_name,
                                 const ManipulationType& action_type, BFSHeuristic* heuristic)
    : world_(std::move(world)), bfs_heuristic_(heuristic), articulation_name_(articulation_name) {
  // Checked before the articulation lookup below, which uses the world's raw pointer.
  if (!world_) {
    throw std::runtime_error("ManipulationActionSpace: no planning world given for articulation '" +
                             articulation_name + "'.");
  }
  const auto articulation =
      requireArticulation(world_.get(), articulation_name_, "ManipulationActionSpace");
  // With several planned articulations this one is explicitly marked as planned; a world with a
  // single one is left as it is.
  if (world_->getPlannedArticulations().size() > 1) {
    console::warning() << "Warning: More than one articulation found. Setting "
                       << articulation_name_ << " as the default articulation.";
    world_->setArticulationPlanned(articulation_name_, true);
  }
  // The action type is copied, so the velocity limits and joint names set below do not change the
  // caller's object.
  manipulation_type_ = std::make_shared<ManipulationType>(action_type);

  const auto limits = articulation->getPinocchioModel()->getJointsPositionLimits(true);
  const std::vector<size_t>& move_group = articulation->getMoveGroupJointIndices();
  // Walks the joints in model order and keeps those in the move group, so joint_limits_ follows
  // model order whatever the order of the index list. Joints without a limit row are skipped, and
  // only the first row of the others is used, giving one (lower, upper) pair per joint.
  for (size_t i = 0; i < limits.size(); ++i) {
    bool in_group = false;
    for (size_t idx : move_group) in_group = in_group || idx == i;
    if (!in_group || limits[i].rows() == 0) continue;
    joint_limits_.emplace_back(limits[i](0, 0), limits[i](0, 1));
  }
  // From here on this count decides how many leading values of a state are joint values.
  move_group_dof_ = static_cast<std::int32_t>(joint_limits_.size());
  angle_mask_ = articulation->getMoveGroupAngleMask();
  manipulation_type_->setJointVelocityLimits(articulation->getMoveGroupVelocityLimits());
  manipulation_type_->setJointNames(articulation->getMoveGroupJointNames());
}

ManipulationArm::~ManipulationArm() = default;

// Writes by assignment, so repeating the call refreshes these keys instead of adding to them, and
// other entries in the map stay.
void ManipulationArm::addWorkCounters(std::unordered_map<std::string, double>& stats) const {
  const WorkCounters& c = counters_;
  stats["action_space_fk_calls"] = static_cast<double>(c.fk_calls_);
  stats["action_space_fk_time"] = c.fk_time_;
  stats["action_space_successor_calls"] = static_cast<double>(c.successor_calls_);
  stats["action_space_successors_time"] = c.successors_time_;
  stats["action_space_states_created"] = static_cast<double>(c.states_created_);
  stats["action_space_state_creation_time"] = c.state_creation_time_;
  stats["action_space_sequences_time"] = c.sequences_time_;
  stats["snap_attempts"] = c.snap_attempts_;
  stats["snap_ik_solves"] = c.snap_ik_solves_;
  stats["snap_ik_time"] = c.snap_ik_time_;
  stats["snap_cache_offers"] = c.snap_cache_offers_;
  stats["snap_fresh_new"] = c.snap_fresh_new_;
  stats["snap_fresh_duplicates"] = c.snap_fresh_duplicates_;
  stats["snap_fresh_failures"] = c.snap_fresh_failures_;
  stats["snap_ik_skipped"] = c.snap_ik_skipped_;
  stats["goal_root_ik_time"] = c.goal_root_ik_time_;
  stats["goal_root_ik_attempts"] = c.goal_root_ik_attempts_;
  stats["goal_root_ik_valid"] = c.goal_root_ik_valid_;
}

// The limits are passed by pointer to a temporary view, so a check does not copy them.
bool ManipulationArm::isWithinLimits(const StateType& state) const {
  return ArmJoints{move_group_dof_, &joint_limits_}.withinLimits(state);
}

// Cuts off whatever follows the joint values: with a count of 7, a 9-value state yields its first
// 7. A negative count, or a state no longer than the count, gives the state back whole.
StateType ManipulationArm::jointPart(const StateType& state) const {
  if (move_group_dof_ < 0 || static_cast<size_t>(move_group_dof_) >= state.size()) return state;
  return StateType(state.begin(), state.begin() + move_group_dof_);
}

// The pose function is used only for this arm's own articulation and only when the caller does not
// ask for the world. It gets the joint part alone, while the world path passes the state at full
// length. Both paths are counted and timed.
void ManipulationArm::forwardKinematics(const StateType& state,
                                        const std::string& articulation_name,
                                        std::vector<double>& pose_out, bool use_world) {
  counters_.fk_calls_ += 1;
  ScopedSeconds timer(counters_.fk_time_);
  if (!use_world && end_effector_pose_fn_ && articulation_name == articulation_name_) {
    end_effector_pose_fn_(jointPart(state), pose_out);
    return;
  }
  // Moves the articulation in the shared world and does not restore it, so later readers of the
  // current state see this configuration. It has to come before the pose is read, because the pose
  // is that of the current configuration.
  world_->setQpos(articulation_name, Eigen::Map<const Eigen::VectorXd>(
                                         state.data(), static_cast<Eigen::Index>(state.size())));
  const auto articulation = world_->getArticulation(articulation_name);
  utils::poseVectorOf(articulation->getCurrEEPose().matrix(), pose_out);
}

void ManipulationArm::forwardKinematics(const StateType& state, std::vector<double>& pose_out,
                                        bool use_world) {
  forwardKinematics(state, articulation_name_, pose_out, use_world);
}

// Pairs states and names by index. Surplus states are accepted: with 3 states and 2 names,
// poses_out has 3 entries but only the first two are computed.
void ManipulationArm::forwardKinematics(const std::vector<StateType>& states,
                                        const std::vector<std::string>& articulation_names,
                                        std::vector<std::vector<double>>& poses_out,
                                        bool use_world) {
  if (articulation_names.size() > states.size()) {
    throw std::invalid_argument("forwardKinematics: " + std::to_string(articulation_names.size()) +
                                " articulation names for " + std::to_string(states.size()) +
                                " states.");
  }
  poses_out.resize(states.size());
  for (size_t i = 0; i < articulation_names.size(); ++i) {
    forwardKinematics(states[i], articulation_names[i], poses_out[i], use_world);
  }
}

bool ManipulationArm::inverseKinematics(const std::vector<double>& target_pose,
                                        std::vector<double> seed,
                                        std::vector<double>& joint_state_out) {
  // Solves in the arm's own world with the tolerance, iteration limit and step from the settings.
  // The seed's length also fixes how many joint values come back.
  return inverseKinematicsIn(*world_, target_pose, seed, joint_state_out, settings_.ik_eps,
                             settings_.ik_max_iter, settings_.ik_dt);
}

bool ManipulationArm::inverseKinematicsIn(PlanningWorldTpl<double>& world,
                                          const std::vector<double>& target_pose,
                                          const std::vector<double>& seed,
                                          std::vector<double>& joint_state_out, double tolerance,
                                          int iterations, double step) const {
  if (target_pose.size() < 6) {
    throw std::invalid_argument("inverseKinematics: the target pose needs 6 values, got " +
                                std::to_string(target_pose.size()) + ".");
  }
  const auto articulation = world.getArticulation(articulation_name_);
  if (!articulation) {
    throw std::runtime_error("inverseKinematics: articulation '" + articulation_name_ +
                             "' is not in the world.");
  }
  const auto& model = articulation->getPinocchioModel();
  std::vector<double> lower, upper;
  // Flattens the limits of all the model's joints, not just the move group's, because the solver
  // works on the full configuration vector.
  for (const auto& limits : model->getJointsPositionLimits(true)) {
    for (Eigen::Index r = 0; r < limits.rows(); ++r) {
      lower.push_back(limits(r, 0));
      upper.push_back(limits(r, 1));
    }
  }
  const size_t n = lower.size();
  // A seed shorter than the model is padded with zeros and a longer one is cut, so the start
  // vector has one entry per limit row.
  Eigen::VectorXd q_init = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
  for (size_t i = 0; i < std::min(n, seed.size()); ++i)
    q_init[static_cast<Eigen::Index>(i)] = seed[i];

  Eigen::Isometry3d target = Eigen::Isometry3d::Identity();
  target.translation() = Eigen::Vector3d(target_pose[0], target_pose[1], target_pose[2]);
  // The pose stores roll, pitch, yaw at indices 3 to 5, while the helper takes yaw first, hence
  // the reversed indices.
  target.linear() = utils::yawPitchRollToQuaternion(target_pose[5], target_pose[4], target_pose[3])
                        .toRotationMatrix();
  // The target is given in the world frame and the solver gets it relative to the articulation's
  // base, so a base away from the origin is accounted for here.
  const Eigen::Isometry3d in_base = articulation->getBaseIsometry().inverse() * target;

  const auto& end_effectors = articulation->getMoveGroupEndEffectors();
  if (end_effectors.empty()) {
    throw std::runtime_error("inverseKinematics: articulation '" + articulation_name_ +
                             "' has no end effector.");
  }
  // With several end effectors the first one is solved for.
  const int link =
      model->getLinkIndex(articulation->getPrefixedLinkName(end_effectors.front()), true);
  // A negative index must stop here, since the cast to size_t below would turn it into a huge one.
  if (link < 0) {
    throw std::runtime_error("inverseKinematics: end effector '" + end_effectors.front() +
                             "' is not a user link of articulation '" + articulation_name_ + "'.");
  }
  const auto result = model->computeIKCLIKJL(
      static_cast<size_t>(link), Pose<double>(in_base), q_init,
      Eigen::Map<const Eigen::VectorXd>(lower.data(), static_cast<Eigen::Index>(n)),
      Eigen::Map<const Eigen::VectorXd>(upper.data(), static_cast<Eigen::Index>(n)), tolerance,
      iterations, step, 1e-12, nullptr);
  // On failure the caller's output vector is left untouched.
  if (!std::get<1>(result)) return false;
  const Eigen::VectorXd& q = std::get<0>(result);
  // Returns as many values as the seed had: a 7-value seed in a 9-joint model gets 7 back, and an
  // empty seed gets none.
  const size_t keep = std::min(seed.size(), static_cast<size_t>(q.size()));
  joint_state_out.assign(q.data(), q.data() + keep);
  return true;
}

void ManipulationArm::wrapAnglesToLimits(StateType& state) const {
  // The shortest of the three lists bounds the loops, so values after the joints are never
  // touched.
  const size_t n = std::min({state.size(), angle_mask_.size(), joint_limits_.size()});
  // All angular values are checked before the first one is changed, so a throw cannot leave the
  // state half wrapped.
  for (size_t j = 0; j < n; ++j) {
    if (angle_mask_[j] && !std::isfinite(state[j])) {
      std::ostringstream msg;
      msg << "wrapAnglesToLimits: joint " << j << " of articulation '" << articulation_name_
          << "' has the non-finite value " << state[j] << ".";
      throw std::invalid_argument(msg.str());
    }
  }
  for (size_t j = 0; j < n; ++j) {
    if (!angle_mask_[j]) continue;
    // Down first, then up: a value below lower passes the first step unchanged and is raised by
    // the second. Joints that are not angular keep their values, as a full turn is no identity for
    // them.
    const double v = wrapDown(state[j], joint_limits_[j].second);
    state[j] = wrapUp(v, joint_limits_[j].first);
  }
}

// Copies the articulation's full configuration, which may be longer than the move group's joint
// part.
void ManipulationArm::getCurrJointStates(std::vector<double>& out) const {
  const auto& q = world_->getArticulation(articulation_name_)->getCurrQpos();
  out.assign(q.data(), q.data() + q.size());
}

void ManipulationArm::getCurrWorkspaceState(std::vector<double>& out) const {
  utils::poseVectorOf(world_->getArticulation(articulation_name_)->getCurrEEPose().matrix(), out);
}

}  // namespace qel
