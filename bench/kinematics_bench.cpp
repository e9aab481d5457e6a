// Forward kinematics and bounded IK on the Panda, each timed against the bare
// pinocchio calls it wraps, in the same process.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>

#include "kinematics/pin_model.h"
#include "pinocchio/algorithm/jacobian.hpp"
#include "pinocchio/algorithm/joint-configuration.hpp"
#include "pinocchio/algorithm/kinematics.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the whole file as text, because PinModel is given the XML itself rather than a path. A
// file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Also the divisor for the iteration and success totals at the end, which add up over all rounds.
constexpr int kRounds = 15;

// Best seconds per call of each of the two, timed in alternating rounds so
// that load from other processes hits both alike.
template <typename F, typename G>
std::pair<double, double> bestSecondsPerCall(F&& ours, G&& bare, int calls) {
  auto once = [calls](auto& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double>(Clock::now() - t0).count() / calls;
  };
  double best_ours = std::numeric_limits<double>::infinity(), best_bare = best_ours;
  for (int r = 0; r < kRounds; ++r) {
    best_ours = std::min(best_ours, once(ours));
    best_bare = std::min(best_bare, once(bare));
  }
  return {best_ours, best_bare};
}

// Writes to a volatile must be carried out, so the results feeding it cannot be optimized away.
volatile double g_sink = 0;

// The loop computeIKCLIKJL runs, written with the bare pinocchio calls and a
// plain clamp as the bound step.
int bareIK(const pinocchio::Model& model, pinocchio::Data& data, pinocchio::JointIndex joint,
           const pinocchio::SE3& T, Eigen::VectorXd& q, const Eigen::VectorXd& lo,
           const Eigen::VectorXd& hi, double eps, int max_iter, double dt, double damp) {
  // Must start at zero: the Jacobian routine fills only the columns of joints that move the target
  // joint and leaves the others untouched.
  pinocchio::Data::Matrix6x J = pinocchio::Data::Matrix6x::Zero(6, model.nv);
  Eigen::Matrix<double, 6, 6> JJt;
  Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt(6);
  Eigen::VectorXd v(model.nv);
  double last = std::numeric_limits<double>::infinity();
  int i = 0;
  for (;; ++i) {
    pinocchio::forwardKinematics(model, data, q);
    // The pose error is the twist from target to current joint pose, written in the
    // target-relative frame; it is zero when the two coincide.
    const Eigen::Matrix<double, 6, 1> err = pinocchio::log6(T.actInv(data.oMi[joint])).toVector();
    const double norm = err.norm();
    // Tested before a step is taken, so a start already at the target returns 0, and an exhausted
    // search returns max_iter.
    if (norm < eps || i == max_iter) break;
    if (i % 10 == 0) {
      // Gives up on stagnation: each ten iterations the error must have dropped by at least 1%.
      // From 0.5 it has to reach 0.495 or less. The infinite initial value lets the first test
      // pass.
      if (norm > 0.99 * last) break;
      last = norm;
    }
    pinocchio::computeJointJacobian(model, data, q, joint, J);
    JJt.noalias() = J * J.transpose();
    // Damping keeps the matrix positive definite when the arm is near a singular pose, so the
    // factorization still gives a finite step.
    JJt.diagonal().array() += damp;
    ldlt.compute(JJt);
    // Damped least-squares step. Solving in the 6 x 6 task space avoids a system that grows with
    // the number of joints; the minus sign makes the step reduce the error.
    v.noalias() = -J.transpose() * ldlt.solve(err);
    q = pinocchio::integrate(model, q, v * dt);
    // Clamped after each step, so the next iteration starts within the bounds. This needs q, lo
    // and hi to have the same length and order.
    q = q.cwiseMax(lo).cwiseMin(hi);
  }
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string urdf = argc > 1 ? argv[1] : QEL_ROBOTS_DIR "/panda_description/urdf/panda.urdf";
  qel::pin::PinModel model(readFile(urdf), QEL_ROBOTS_DIR "/../..", Eigen::Vector3d(0, 0, -9.81),
                           qel::pin::PinModel::FromXMLTag{});
  const pinocchio::Model& pm = model.model();
  // The bare side has its own workspace, so its calls do not overwrite results held by the wrapped
  // model.
  pinocchio::Data bare_data(pm);
  const size_t hand = static_cast<size_t>(model.getLinkIndex("panda_hand", true));

  const auto limits = model.getJointsPositionLimits(true);
  const Eigen::Index n = static_cast<Eigen::Index>(limits.size());
  Eigen::VectorXd lo(n), hi(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Each entry holds one joint's limits in its first row, lower then upper, so one joint is
    // taken to be one coordinate.
    lo[i] = limits[static_cast<size_t>(i)](0, 0);
    hi[i] = limits[static_cast<size_t>(i)](0, 1);
  }

  // A fixed set of configurations within the limits.
  std::srand(7);
  std::vector<Eigen::VectorXd> qs;
  for (int i = 0; i < 64; ++i) {
    const Eigen::VectorXd u = 0.5 * (Eigen::VectorXd::Random(n).array() + 1.0);
    // u lies in 0 to 1, so samples stay in the middle 80% of each range: limits of -2 and 2 give
    // values from -1.6 to 1.6.
    qs.push_back(lo + (0.1 + 0.8 * u.array()).matrix().cwiseProduct(hi - lo));
  }

  // Forward kinematics and one link pose: ours (with the user-to-configuration
  // conversion) vs forwardKinematics + oMi * placement on the same vectors.
  const auto& frame = pm.frames[pm.getFrameId("panda_hand", pinocchio::BODY)];
  const auto [fk_ours, fk_bare] = bestSecondsPerCall(
      [&](int i) {
        model.computeForwardKinematics(qs[static_cast<size_t>(i) % qs.size()]);
        g_sink = g_sink + model.getLinkPose(hand).translation().x();
      },
      [&](int i) {
        // The same vector goes to both sides without conversion, so the comparison relies on user
        // and pinocchio joint order agreeing here.
        pinocchio::forwardKinematics(pm, bare_data, qs[static_cast<size_t>(i) % qs.size()]);
        g_sink = g_sink + (bare_data.oMi[frame.parentJoint] * frame.placement).translation().x();
      },
      20000);

  // IK to targets of other configurations, from a common start.
  std::vector<qel::Pose<double>> targets;
  std::vector<pinocchio::SE3> joint_targets;
  for (const auto& q : qs) {
    model.computeForwardKinematics(q);
    targets.emplace_back(model.getLinkPose(hand));
    const auto& t = targets.back();
    // The bare solver targets the parent joint, not the hand. As hand = joint * placement, the
    // joint target is hand * placement inverse.
    joint_targets.push_back(pinocchio::SE3(t.q.toRotationMatrix(), t.p) *
                            frame.placement.inverse());
  }
  // All solves begin at the middle of the joint ranges, so both solvers face the same problems.
  const Eigen::VectorXd start = 0.5 * (lo + hi);
  long ours_iters = 0, bare_iters = 0;
  int ours_ok = 0;
  const int ik_calls = static_cast<int>(qs.size());
  const auto [ik_ours, ik_bare] = bestSecondsPerCall(
      [&](int i) {
        int it = 0;
        const auto result = model.computeIKCLIKJL(hand, targets[static_cast<size_t>(i)], start, lo,
                                                  hi, 1e-5, 1000, 0.1, 1e-12, &it);
        ours_iters += it;
        ours_ok += std::get<1>(result) ? 1 : 0;
        g_sink = g_sink + std::get<0>(result)[0];
      },
      [&](int i) {
        // bareIK changes q in place, so each call needs a fresh copy of the start.
        Eigen::VectorXd q = start;
        bare_iters +=
            bareIK(pm, bare_data, frame.parentJoint, joint_targets[static_cast<size_t>(i)], q, lo,
                   hi, 1e-5, 1000, 0.1, 1e-12);
        g_sink = g_sink + q[0];
      },
      ik_calls);

  std::printf("Panda (%ld dof), best of %d alternating rounds\n", static_cast<long>(n), kRounds);
  std::printf(
      "  forward kinematics + link pose: ours %8.3f us, bare pinocchio %8.3f us, ratio %.3f\n",
      fk_ours * 1e6, fk_bare * 1e6, fk_ours / fk_bare);
  std::printf(
      "  computeIKCLIKJL:                ours %8.3f us, bare pinocchio %8.3f us, ratio %.3f\n",
      ik_ours * 1e6, ik_bare * 1e6, ik_ours / ik_bare);
  // Each round solves every target once, so totals are divided by the rounds. If all 64 succeed in
  // 15 rounds, 960 / 15 prints 64.
  std::printf("  IK iterations per call: ours %.1f, bare %.1f; solved %d of %d per round\n",
              static_cast<double>(ours_iters) / (double(kRounds) * ik_calls),
              static_cast<double>(bare_iters) / (double(kRounds) * ik_calls), ours_ok / kRounds,
              ik_calls);
  return 0;
}
