#include "vamp_backend/vamp_end_escape.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <Eigen/Core>
#include <Eigen/Dense>

#include "vamp_backend/vamp_robot_frame.h"
#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend {

namespace {

using State = std::vector<double>;

// The module's forward kinematics is single precision: central differences
// this wide keep the rounding well below the step they measure.
constexpr double kFkDelta = 1e-3;
// Damping of the hand's least-squares step, and the largest joint change
// one hand step may ask for (near a singular arm the hand then moves less).
constexpr double kDamping = 0.01;
constexpr double kMaxJointChange = 0.1;

struct HandPose {
  Eigen::Vector3d position;
  Eigen::Matrix3d rotation;
};

HandPose handPose(const VampRobotInterface& robot, const State& q) {
  const Eigen::Matrix4d f = toEigen(robot.endEffectorFk(q)).cast<double>();
  return {f.topRightCorner<3, 1>(), f.topLeftCorner<3, 3>()};
}

// Rows 0-2: the hand's velocity; rows 3-5: its angular velocity, in the
// robot's base frame.
Eigen::MatrixXd handJacobian(const VampRobotInterface& robot, const State& q) {
  const std::size_t n = q.size();
  Eigen::MatrixXd jac(6, static_cast<Eigen::Index>(n));
  for (std::size_t j = 0; j < n; ++j) {
    State lo = q, hi = q;
    lo[j] -= kFkDelta;
    hi[j] += kFkDelta;
    const HandPose a = handPose(robot, lo), b = handPose(robot, hi);
    const Eigen::Matrix3d s = b.rotation * a.rotation.transpose();
    const Eigen::Vector3d w(s(2, 1) - s(1, 2), s(0, 2) - s(2, 0), s(1, 0) - s(0, 1));
    const auto col = static_cast<Eigen::Index>(j);
    jac.block<3, 1>(0, col) = (b.position - a.position) / (2 * kFkDelta);
    jac.block<3, 1>(3, col) = w / (4 * kFkDelta);
  }
  return jac;
}

State plus(const State& q, const Eigen::VectorXd& dq) {
  State out = q;
  for (std::size_t j = 0; j < q.size(); ++j) out[j] += dq(static_cast<Eigen::Index>(j));
  return out;
}

// Joints that `dq` would take out of the limits, each moved on its own.
std::vector<bool> leavingLimits(const VampRobotInterface& robot, const State& q,
                                const Eigen::VectorXd& dq) {
  std::vector<bool> out(q.size(), false);
  for (std::size_t j = 0; j < q.size(); ++j) {
    State y = q;
    y[j] += dq(static_cast<Eigen::Index>(j));
    out[j] = !robot.withinBounds(y);
  }
  return out;
}

// One step of the hand by `move` (metres, base frame), its orientation
// held; joints at a limit that the step would cross are held too.
std::optional<State> handStep(const VampRobotInterface& robot, const State& q,
                              const Eigen::Vector3d& move) {
  Eigen::MatrixXd jac = handJacobian(robot, q);
  Eigen::VectorXd twist = Eigen::VectorXd::Zero(6);
  twist.head<3>() = move;
  std::vector<bool> held(q.size(), false);
  for (std::size_t round = 0; round <= q.size(); ++round) {
    const Eigen::MatrixXd jjt =
        jac * jac.transpose() + kDamping * kDamping * Eigen::MatrixXd::Identity(6, 6);
    Eigen::VectorXd dq = jac.transpose() * jjt.ldlt().solve(twist);
    const double largest = dq.cwiseAbs().maxCoeff();
    if (!(largest > 1e-9)) return std::nullopt;
    if (largest > kMaxJointChange) dq *= kMaxJointChange / largest;
    const State y = plus(q, dq);
    if (robot.withinBounds(y)) return y;
    const auto leaving = leavingLimits(robot, q, dq);
    bool more = false;
    for (std::size_t j = 0; j < q.size(); ++j)
      if (leaving[j] && !held[j]) {
        held[j] = more = true;
        jac.col(static_cast<Eigen::Index>(j)).setZero();
      }
    if (!more) return std::nullopt;
  }
  return std::nullopt;
}

// One step along a joint-space direction; components that would cross a
// limit are dropped.
std::optional<State> jointStep(const VampRobotInterface& robot, const State& q,
                               Eigen::VectorXd dq) {
  const auto leaving = leavingLimits(robot, q, dq);
  for (std::size_t j = 0; j < q.size(); ++j)
    if (leaving[j]) dq(static_cast<Eigen::Index>(j)) = 0.0;
  if (!(dq.cwiseAbs().maxCoeff() > 1e-9)) return std::nullopt;
  State y = plus(q, dq);
  if (!robot.withinBounds(y)) return std::nullopt;
  return y;
}

Eigen::VectorXd seededDirection(std::mt19937& rng, std::size_t n) {
  std::normal_distribution<double> normal;
  Eigen::VectorXd d(static_cast<Eigen::Index>(n));
  for (Eigen::Index j = 0; j < d.size(); ++j) d(j) = normal(rng);
  const double norm = d.norm();
  return norm > 1e-12 ? Eigen::VectorXd(d / norm) : Eigen::VectorXd(d);
}

// The hand's walking directions: its own axes, the one the last joint
// turns it about first (the approach of a grasp), each both ways; then up
// and down in the base frame.
std::vector<Eigen::Vector3d> handDirections(const VampRobotInterface& robot, const State& q) {
  const HandPose pose = handPose(robot, q);
  const Eigen::MatrixXd jac = handJacobian(robot, q);
  Eigen::Vector3d last = jac.block<3, 1>(3, jac.cols() - 1);
  if (last.norm() > 1e-9) last.normalize();
  std::vector<int> axes = {0, 1, 2};
  std::stable_sort(axes.begin(), axes.end(), [&](int a, int b) {
    return std::abs(pose.rotation.col(a).dot(last)) > std::abs(pose.rotation.col(b).dot(last));
  });
  std::vector<Eigen::Vector3d> out;
  for (const int a : axes) {
    out.push_back(pose.rotation.col(a));
    out.push_back(-pose.rotation.col(a));
  }
  out.push_back(Eigen::Vector3d::UnitZ());
  out.push_back(-Eigen::Vector3d::UnitZ());
  return out;
}

struct Walk {
  std::optional<std::vector<State>> free_way;  // the shortest way to a free state
  std::optional<std::vector<State>> roomy_way;
};

// Steps from q while `certified` accepts them; ends at the first state
// with room.
template <typename Step>
void walk(const VampRobotInterface& robot, const CertifiedMotion& certified, const State& q,
          int steps, const EndEscapeLimits& limits, const Step& step, Walk& out) {
  std::vector<State> way;
  State x = q;
  for (int k = 0; k < steps; ++k) {
    const auto y = step(x);
    if (!y || !certified(x, *y)) return;
    way.push_back(*y);
    x = *y;
    if (!robot.isStateValid(x)) continue;
    if (!out.free_way || out.free_way->size() > way.size()) out.free_way = way;
    if (hasRoom(robot, x, limits)) {
      out.roomy_way = std::move(way);
      return;
    }
  }
}

}  // namespace

bool hasRoom(const VampRobotInterface& robot, const State& q, const EndEscapeLimits& limits) {
  std::mt19937 rng(7);
  const std::size_t n = robot.dimension();
  int inside = 0, free = 0;
  // Directions that leave the limits do not count: a tree's samples lie inside.
  for (int draw = 0; draw < 4 * limits.room_probes && inside < limits.room_probes; ++draw) {
    const State y = plus(q, seededDirection(rng, n) * limits.room_step);
    if (!robot.withinBounds(y)) continue;
    ++inside;
    if (robot.isMotionValid(q, y)) ++free;
  }
  return inside > 0 && double(free) >= limits.room_share * double(inside);
}

std::optional<EndEscape> escapeEnd(const VampRobotInterface& robot,
                                   const CertifiedMotion& certified, const State& q,
                                   const EndEscapeLimits& limits) {
  const bool free = robot.isStateValid(q);
  if (free && hasRoom(robot, q, limits)) return EndEscape{{}, true};
  Walk found;
  const int hand_steps = static_cast<int>(std::ceil(limits.hand_reach / limits.hand_step));
  for (const auto& d : handDirections(robot, q)) {
    walk(robot, certified, q, hand_steps, limits,
         [&](const State& x) { return handStep(robot, x, d * limits.hand_step); }, found);
    if (found.roomy_way) return EndEscape{std::move(*found.roomy_way), true};
  }
  std::mt19937 rng(11);
  const int joint_steps = static_cast<int>(std::ceil(limits.joint_reach / limits.joint_step));
  for (int k = 0; k < limits.joint_directions; ++k) {
    const Eigen::VectorXd d = seededDirection(rng, robot.dimension()) * limits.joint_step;
    walk(robot, certified, q, joint_steps, limits,
         [&](const State& x) { return jointStep(robot, x, d); }, found);
    if (found.roomy_way) return EndEscape{std::move(*found.roomy_way), true};
  }
  if (free) return EndEscape{{}, false};
  if (found.free_way) return EndEscape{std::move(*found.free_way), false};
  return std::nullopt;
}

}  // namespace qel::vamp_backend
