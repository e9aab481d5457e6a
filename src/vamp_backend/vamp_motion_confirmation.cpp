#include "vamp_backend/vamp_motion_confirmation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "action_space/validity/validity_checker.h"
#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_backend/vamp_surface_contact.h"

namespace qel::vamp_backend {

namespace {

// Widens a stretch past the single-precision rounding of the sphere cells,
// so that the stretches and the certified cells overlap.
constexpr double kStretchMargin = 1e-5;

// How many states of one motion the inner spheres are tried at: the first
// ones the surface points leave open. Placing all of a robot's inner
// spheres (834 on the Fetch) costs many surface tests, and a motion that
// collides is mostly proven at the first states tried (where the spheres
// refused it, b, the last colliding sample).
constexpr int kInnerTries = 2;

std::vector<double> along(const std::vector<double>& a, const std::vector<double>& b, double t) {
  std::vector<double> q(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) q[j] = t >= 1.0 ? b[j] : a[j] + t * (b[j] - a[j]);
  return q;
}

// The piece of the motion coal is asked about: from the first undecided
// stretch to the last. Coal places the arm at a piece's ends and splits
// it near obstacles, so stretches asked one by one cost more than the one
// piece that spans them (measured on the Panda).
std::pair<double, double> coalPiece(const std::vector<std::pair<double, double>>& undecided) {
  return {std::max(0.0, undecided.front().first - kStretchMargin),
          std::min(1.0, undecided.back().second + kStretchMargin)};
}

// The fractions the inner spheres are tried at, of `ts`: the
// last (nearest b, where a search's step usually runs into an obstacle), the
// first and the middle one. Neighbouring samples mostly meet the same
// obstacle alike, and each try places the whole arm; what the inner spheres
// leave, coal settles.
std::vector<double> probes(std::vector<double> ts) {
  std::sort(ts.begin(), ts.end());
  if (ts.size() <= 3) return {ts.rbegin(), ts.rend()};
  return {ts.back(), ts.front(), ts[ts.size() / 2]};
}

// Share of a motion whose colliding coarse samples' cells span it, from
// which coal is asked about the whole motion rather than the walk's piece.
constexpr double kWholeMotionSpan = 0.5;

// The number of the motion's coarse samples, as the sphere walk takes it:
// the robot's samples per unit of joint distance.
std::size_t coarseSamples(const VampRobotInterface& robot, const std::vector<double>& a,
                          const std::vector<double>& b) {
  double d2 = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    const double d = double(float(b[j]) - float(a[j]));
    d2 += d * d;
  }
  return std::max<std::size_t>(
      static_cast<std::size_t>(std::ceil(std::sqrt(d2) * double(robot.resolution()))), 1);
}

// The fractions m / n (m = 1 to n) of the coarse samples.
std::vector<double> coarseFractions(const VampRobotInterface& robot, const std::vector<double>& a,
                                    const std::vector<double>& b) {
  const std::size_t n = coarseSamples(robot, a, b);
  std::vector<double> ts(n);
  for (std::size_t m = 1; m <= n; ++m) ts[m - 1] = double(m) / double(n);
  return ts;
}

// About the share of the motion from the cell of the first colliding
// sample (in ascending `hits`) to the cell of the last.
double hitSpan(const std::vector<double>& hits, const std::vector<double>& a,
               const std::vector<double>& b, const VampRobotInterface& robot) {
  const double cell = 1.0 / double(coarseSamples(robot, a, b));
  return std::min(1.0, hits.back() + 0.5 * cell) - std::max(0.0, hits.front() - cell);
}

}  // namespace

MotionConfirmation confirmMotion(const VampRobotInterface& robot, ValidityChecker& coal,
                                 const std::vector<double>& a, const std::vector<double>& b,
                                 std::optional<double> refused_at,
                                 const SurfaceContactProof* surface, bool end_tried) {
  MotionConfirmation out;
  const auto coalSays = [&out](auto&& check) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool valid = check();
    out.coal_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return valid;
  };
  const auto coalStateSays = [&](double t) {
    const bool valid = coalSays([&] { return coal.isStateValid(along(a, b, t)); });
    if (!valid) out.collides_at = t;
    return valid;
  };
  // Proofs only ever refuse a motion that collides, which coal's certified
  // checks refuse too: where they are tried, and in what order, changes what
  // an answer costs, never the answer.
  //
  // Both proofs lie inside the spheres at the table radii (surface points
  // and inner spheres alike), so where those are free neither finds
  // anything. The surface points cost less than a sphere check and settle
  // most refused motions at their first state (wA* on the Fetch): they go
  // first, the spheres then tell whether the inner spheres are worth
  // placing, except where a batch refused the motion and at b: there the
  // spheres collide at the table radii nine times in ten (wA* on the
  // Fetch), and asking them first costs about what the inner spheres do.
  // A state is tried once: b, say, is tried as the search's step end and
  // again as a colliding sample.
  int inner_tries = kInnerTries;
  std::vector<double> surfaced, tried;
  if (end_tried) surfaced = tried = {1.0};
  const auto seen = [](const std::vector<double>& ts, double t) {
    return std::find(ts.begin(), ts.end(), t) != ts.end();
  };
  const auto surfaceProves = [&](double t, const std::vector<double>& q) {
    if (!surface || seen(surfaced, t)) return false;
    surfaced.push_back(t);
    out.inner_refused = !surface->provenLink(robot, q).empty();
    if (out.inner_refused) out.collides_at = t;
    return out.inner_refused;
  };
  // With `ask_spheres`, the spheres at the table radii are asked once the
  // surface points are, and the inner spheres placed only where they
  // collide; else the inner spheres are placed straight away.
  const auto innerRefuses = [&](double t, bool ask_spheres) {
    if (seen(tried, t)) return false;
    const auto q = along(a, b, t);
    if (surfaceProves(t, q)) return true;
    if (ask_spheres && robot.isStateValid(q)) return false;
    tried.push_back(t);
    out.inner_refused = inner_tries-- > 0 && !robot.innerContact(q).link.empty();
    if (out.inner_refused) out.collides_at = t;
    return out.inner_refused;
  };
  // A refused state whose spheres collide at the table radii mostly
  // collides: coal's one state check settles it without a walk. The
  // spheres are asked only when the proofs there fail.
  bool asked_first = false;
  if (refused_at) {
    if (innerRefuses(*refused_at, false)) return out;
    asked_first = !robot.isStateValid(along(a, b, *refused_at));
    // b too: a search's step that runs into an obstacle reaches deepest
    // there, where inner spheres more often meet it.
    if (*refused_at < 1.0 && innerRefuses(1.0, false)) return out;
  }
  if (asked_first) {
    out.asked_coal = true;
    if (!coalStateSays(*refused_at)) return out;
  }
  // The coarse samples that collide at the table radii, before the walk:
  // a motion with one is mostly settled there (a proof, or coal's state
  // check at the one nearest b), and walking such a motion to its end,
  // halving every touching stretch, costs tens of kernel blocks near
  // obstacles, several times coal's answer on the Fetch. They are the
  // walk's colliding samples.
  std::vector<double> hits;
  {
    const std::vector<double> ts = coarseFractions(robot, a, b);
    std::vector<std::vector<double>> states;
    states.reserve(ts.size());
    for (const double t : ts) states.push_back(along(a, b, t));
    const auto sampled = robot.areStatesValid(states);
    out.kernel_calls += sampled.kernel_calls;
    for (std::size_t m = 0; m < ts.size(); ++m)
      if (!sampled.valid[m]) hits.push_back(ts[m]);
  }
  // Past the three probes, the other colliding samples' surface points
  // proved almost nothing (56 of 32,290 on Fetch table_pick): a motion
  // colliding at samples all along mostly runs a link's spheres along an
  // obstacle that its mesh clears.
  for (const double t : probes(hits))
    if (innerRefuses(t, false)) return out;
  // When the colliding samples' cells span most of the motion, coal
  // answers the whole motion: the piece a walk would leave undecided is
  // nearly all of it, and near obstacles the walk costs more than coal's
  // check (wA* on the Panda, UR5 and Fetch). Its check refuses a colliding
  // sample too, so none is asked apart first.
  if (!hits.empty() && hitSpan(hits, a, b, robot) >= kWholeMotionSpan) {
    out.asked_coal = true;
    out.coal_pieces = 1;
    out.coal_share = 1.0;
    out.valid = coalSays([&] { return coal.isMotionValid(a, b); });
    return out;
  }
  // Else the colliding sample nearest b: a search's step usually runs into
  // an obstacle there, and coal's state check spares the walk.
  if (!hits.empty()) {
    out.asked_coal = true;
    if (!coalStateSays(hits.back())) return out;
  }
  // The whole walk before coal's motion check: it halves the touching
  // stretches further and certifies most of the motions that only pass
  // near something.
  const auto verdict = robot.undecidedMotion(a, b);
  out.kernel_calls += verdict.kernel_calls;
  if (verdict.colliding_samples.empty() && verdict.undecided.empty()) {
    out.valid = true;
    return out;
  }
  std::vector<double> middles;
  for (const auto& [t0, t1] : verdict.undecided) middles.push_back(0.5 * (t0 + t1));
  for (const double t : probes(middles))
    if (innerRefuses(t, true)) return out;
  // Where the batch found the spheres touching, when the walk still does:
  // a motion that really collides is mostly refused there.
  const bool refused_undecided =
      refused_at && !asked_first &&
      std::any_of(verdict.undecided.begin(), verdict.undecided.end(),
                                [&](const auto& s) {
                                  return s.first - kStretchMargin <= *refused_at &&
                                         *refused_at <= s.second + kStretchMargin;
                                });
  out.asked_coal = true;
  if (refused_undecided && !coalStateSays(*refused_at)) return out;
  if (!verdict.undecided.empty()) {
    const auto [t0, t1] = coalPiece(verdict.undecided);
    out.coal_pieces = 1;
    out.coal_share = t1 - t0;
    if (!coalSays([&] { return coal.isMotionValid(along(a, b, t0), along(a, b, t1)); })) return out;
  }
  out.valid = true;
  return out;
}

}  // namespace qel::vamp_backend
