/*
 * Puts a robot module, whose geometry and kernels are fixed at compile time, behind the runtime
 * VampRobotInterface. Queries take joint vectors of doubles, which intake checks and narrows to
 * floats; they are then packed into blocks of kLanes configurations, and mask returns one bit per
 * lane for collision. Motions are split into cells whose spheres are grown to cover the movement,
 * and touching cells are halved until they are free or small enough to decide. The queries share
 * environment_, which setEnvironment replaces without a lock, so it must not be called while a
 * query runs on another thread.
 */
#pragma once

// The robot-module wrapper. Included only by the per-robot units
// (vamp_robot_<robot>_<isa>.cpp, made by CMake), each built for one
// instruction set: nothing here may include Eigen, pinocchio or coal.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vamp/planning/plan.hh"
#include "vamp/planning/rrtc.hh"
#include "vamp/planning/simplify.hh"
#include "vamp/rng/halton.hh"
#include "vamp_backend/vamp_robot_interface.h"

namespace qel::vamp_backend {

namespace detail {

// intake calls these for a wrong length and for a joint value that is not finite. [[noreturn]]
// tells the compiler that the conversion does not go on past them.
[[noreturn]] void throwIntakeLength(std::size_t length, std::size_t dimension);
[[noreturn]] void throwIntakeNotFinite(std::size_t index, double value);

// One check of a block of configurations, the attachment included when the
// environment has one. The template arguments carry the lane type, so each
// instruction set's copy is its own symbol.
template <typename Robot, std::size_t lanes>
unsigned collisionMask(const typename Robot::template Environment<lanes>& env,
                       const typename Robot::template ConfigurationBlock<lanes>& q,
                       const typename Robot::template Inflation<lanes>* inf, bool stop_on_any) {
  // An attachment with an empty ee_frame counts as none. The runtime flag selects a template
  // instance: isStateValid, which just compares the mask with zero, stops on any hit, while
  // callers that read separate bits pass false to get the result of each lane.
  const bool attached = env.attachment && !env.attachment->ee_frame.empty();
  if (stop_on_any)
    return attached ? Robot::template collision_mask_attached<lanes, true>(env, q, inf)
                    : Robot::template collision_mask<lanes, true>(env, q, inf);
  return attached ? Robot::template collision_mask_attached<lanes, false>(env, q, inf)
                  : Robot::template collision_mask<lanes, false>(env, q, inf);
}

}  // namespace detail

// The namespace differs per instruction set, so the same class built in two units gets two sets of
// symbols. Without it the linker could merge them and run instructions that the processor does not
// have.
inline namespace VAMP_ISA_NAMESPACE {

template <typename Robot, std::size_t rake>
class VampRobotImpl final : public VampRobotInterface {
 public:
  using Configuration = typename Robot::Configuration;
  // Results are read with 1u << lane from an unsigned mask, so the lane count must not exceed that
  // type's 32 bits.
  static constexpr std::size_t kLanes = rake;
  using V = vamp::FloatVector<kLanes>;
  using Block = typename Robot::template ConfigurationBlock<kLanes>;
  using Env = typename Robot::template Environment<kLanes>;
  using Inflation = typename Robot::template Inflation<kLanes>;

  // The radius is just stored and handed back by pointcloudQueryRadius; no check in this class
  // reads it.
  explicit VampRobotImpl(float query_radius) : query_radius_(query_radius) {}

  std::size_t dimension() const override { return Robot::dimension; }
  std::size_t resolution() const override { return Robot::resolution; }
  std::size_t laneCount() const override { return kLanes; }
  float minRadius() const override { return Robot::min_radius; }
  float maxRadius() const override { return Robot::max_radius; }
  float pointcloudQueryRadius() const override { return query_radius_; }
  std::size_t numSpheres() const override { return Robot::n_spheres; }
  std::string_view name() const override { return Robot::name; }

  bool withinBounds(const State& q) const override { return Robot::within_bounds(intake(q)); }

  bool isStateValid(const State& q) const override {
    const Configuration c = intake(q);
    // The one configuration is broadcast over the block, so any set bit refuses it.
    return mask(Robot::template broadcast<kLanes>(c), nullptr, true) == 0;
  }

  BatchResult areStatesValid(const std::vector<State>& states) const override {
    BatchResult out;
    out.valid.assign(states.size(), true);
    if (states.empty()) return out;
    // With something attached, states are checked one at a time, at one kernel call per state,
    // instead of being packed together.
    if (attached()) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        out.valid[i] = isStateValid(states[i]);
        ++out.kernel_calls;
      }
      return out;
    }
    // Converting the whole list first means that a malformed state throws before any block is
    // checked.
    std::vector<Configuration> cs;
    cs.reserve(states.size());
    for (const auto& s : states) cs.push_back(intake(s));
    for (std::size_t first = 0; first < cs.size(); first += kLanes) {
      Configuration lanes[kLanes];
      const std::size_t n = std::min(kLanes, cs.size() - first);
      // The last block is padded with its last state. With 8 lanes and 19 states, the third block
      // starts at 16 with n = 3, and lanes 3 to 7 repeat state 18. The result loop stops at n, so
      // the padding's bits are not read.
      for (std::size_t l = 0; l < kLanes; ++l) lanes[l] = cs[first + std::min(l, n - 1)];
      const unsigned hit = mask(Robot::template pack<kLanes>(lanes), nullptr, false);
      ++out.kernel_calls;
      for (std::size_t l = 0; l < n; ++l)
        if (hit & (1u << l)) out.valid[first + l] = false;
    }
    return out;
  }

  bool isMotionValid(const State& a, const State& b) const override {
    const Configuration ca = intake(a), cb = intake(b);
    return Robot::template validate_motion<kLanes>(ca, cb, environment_);
  }

  MotionVerdict undecidedMotion(const State& a, const State& b) const override {
    const Configuration ca = intake(a), cb = intake(b);
    const auto v = Robot::template undecided_motion<kLanes>(ca, cb, environment_);
    MotionVerdict out;
    out.kernel_calls = v.blocks;
    out.colliding_samples.assign(v.colliding_samples.begin(), v.colliding_samples.end());
    // An empty undecided list means that the walk left nothing for coal. Otherwise refineStretches
    // adds its blocks to the count set above and fills the list with what still touches.
    if (v.undecided.empty()) return out;
    refineStretches(ca, cb, v.undecided, out);
    return out;
  }

  BatchResult areMotionsValid(const std::vector<std::pair<State, State>>& motions) const override {
    BatchResult out;
    out.valid.assign(motions.size(), true);
    if (motions.empty()) return out;
    if (attached()) {
      for (std::size_t i = 0; i < motions.size(); ++i) {
        const auto& [a, b] = motions[i];
        // isMotionValid comes before the distance loop because its intake checks the lengths of a
        // and b, which the loop then indexes directly.
        out.valid[i] = isMotionValid(a, b);
        double d2 = 0.0;
        for (std::size_t j = 0; j < Robot::dimension; ++j) d2 += (b[j] - a[j]) * (b[j] - a[j]);
        // The block count is an estimate from the motion's length, as isMotionValid reports none:
        // a length of 1.5 at a resolution of 32 with 8 lanes counts as 6. A motion of zero length
        // counts as 1. refused_at is not filled on this path.
        out.kernel_calls += std::max<std::size_t>(
            static_cast<std::size_t>(
                std::ceil(std::sqrt(d2) * double(Robot::resolution) / double(kLanes))),
            1);
      }
      return out;
    }
    return interleavedMotions(motions, out);
  }

  void setEnvironment(const vamp::collision::Environment<float>& env) override {
    // Converts the scene to the lane layout once, so that the queries need no conversion of their
    // own. The previous scene and its attachment are replaced as a whole.
    environment_ = Env(env);
  }

  vamp::collision::Frame endEffectorFk(const State& q) const override {
    return Robot::eefk(intake(q));
  }

  std::vector<vamp::collision::Sphere<float>> sphereFk(const State& q) const override {
    auto spheres = Robot::sphere_fk(intake(q));
    // min_distance is the gap between the frame's origin and the sphere's nearest point: a centre
    // at (3, 4, 0) with radius 1 gives 4. It is negative when the sphere contains the origin.
    for (auto& s : spheres) s.min_distance = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) - s.r;
    return spheres;
  }

  const CoverRecord& cover() const override {
    // Built on the first call and shared by all instances of this class type; initialisation of a
    // local static is thread-safe, and the returned reference stays valid.
    static const CoverRecord record = [] {
      CoverRecord r;
      r.tolerance = Robot::tolerance;
      r.link_names.assign(Robot::link_names.begin(), Robot::link_names.end());
      r.link_bounds.assign(Robot::link_geometry_bounds.begin(), Robot::link_geometry_bounds.end());
      r.link_protrusion.assign(Robot::link_protrusion.begin(), Robot::link_protrusion.end());
      r.link_margin.assign(Robot::link_margin.begin(), Robot::link_margin.end());
      for (std::size_t i = 0; i < Robot::n_spheres; ++i) {
        r.sphere_frame_links.push_back(Robot::frame_links[Robot::centre_frame[i]]);
        r.sphere_local.push_back(Robot::centre_local[i]);
      }
      // The branch is discarded at compile time for a module without a fine level, which therefore
      // need not define the fine tables.
      if constexpr (Robot::has_fine_level) {
        r.fine_tolerance = Robot::fine_tolerance;
        for (std::size_t l = 0; l < Robot::n_links; ++l) {
          const auto links = Robot::fine_link_groups[l];
          // Walks link, then group, then sphere, where first and count describe a half-open range:
          // first = 2 and count = 3 visits groups 2, 3 and 4. The two pushes keep the name and
          // sphere lists parallel.
          for (std::size_t g = links.first; g < std::size_t(links.first) + links.count; ++g) {
            const auto span = Robot::fine_groups[g];
            for (std::size_t i = span.first; i < std::size_t(span.first) + span.count; ++i) {
              r.fine_sphere_links.push_back(Robot::link_names[l]);
              r.fine_sphere_local.push_back(Robot::fine_spheres[i]);
            }
          }
        }
      }
      return r;
    }();
    return record;
  }

  std::vector<std::string_view> jointNames() const override {
    return std::vector<std::string_view>(Robot::joint_names.begin(), Robot::joint_names.end());
  }

  // Group pairs that no state brings into touch are left out: a self check
  // would walk them at every state (the UR5's base and upper arm, which
  // always stand close at the shoulder, were half of its pair walk).
  std::vector<SelfPairCandidate> selfPairCandidates() const override {
    // Computed once per class type, since it depends on the robot alone. Entry k refers to
    // candidate_group_pairs[k], so the two must keep the same order.
    static const std::vector<bool> apart = Robot::candidate_pairs_apart();
    std::vector<SelfPairCandidate> out;
    out.reserve(Robot::candidate_group_pairs.size());
    for (std::size_t k = 0; k < Robot::candidate_group_pairs.size(); ++k) {
      if (apart[k]) continue;
      const auto& p = Robot::candidate_group_pairs[k];
      // The first sphere of a group stands for the whole group when its link is looked up, which
      // requires that a group does not span two links.
      const std::size_t a = Robot::groups[p.a].first, b = Robot::groups[p.b].first;
      out.push_back({p.a, p.b, Robot::sphere_link_index[a], Robot::sphere_link_index[b],
                     Robot::sphere_links[a], Robot::sphere_links[b]});
    }
    return out;
  }

  std::vector<InnerSphere> innerSpheres() const override {
    std::vector<InnerSphere> out;
    for (std::size_t i = 0; i < Robot::n_inner; ++i)
      out.push_back(
          {Robot::link_names[Robot::InnerSpheres::link[i]], Robot::InnerSpheres::spheres[i]});
    return out;
  }

  void setInnerLinks(std::uint64_t proven, std::uint64_t against_obstacles) override {
    // Both values stay zero until this is called, and innerContact passes them on unchanged. They
    // have the same type and inner_contact takes them in the opposite order, so a swap would
    // compile unnoticed.
    inner_proven_ = proven;
    inner_env_links_ = against_obstacles;
  }

  InnerContact innerContact(const State& q) const override {
    const auto c = Robot::template inner_contact<kLanes>(environment_, intake(q), inner_env_links_,
                                                         inner_proven_);
    InnerContact out;
    // A negative sphere index means no contact, and the result stays as constructed. A negative
    // other index leaves other_link unset, and then just the touching link is named.
    if (c.sphere < 0) return out;
    out.link = Robot::link_names[Robot::InnerSpheres::link[std::size_t(c.sphere)]];
    if (c.other >= 0)
      out.other_link = Robot::link_names[Robot::InnerSpheres::link[std::size_t(c.other)]];
    return out;
  }

  std::vector<std::string_view> frameLinks() const override {
    return std::vector<std::string_view>(Robot::frame_links.begin(), Robot::frame_links.end());
  }

  std::vector<FramePose> framePoses(const State& q) const override {
    // Poses are computed with a single lane and stored flat, 12 values per frame, so frame 2
    // starts at index 24.
    vamp::FloatVector<1> f[12 * Robot::n_frames];
    Robot::template frame_fk<1>(Robot::template broadcast<1>(intake(q)), f);
    std::vector<FramePose> out(Robot::n_frames);
    for (std::size_t i = 0; i < Robot::n_frames; ++i)
      for (std::size_t k = 0; k < 12; ++k) out[i][k] = f[12 * i + k].v;
    return out;
  }

  std::string_view linkTouchingObstacles(const State& q) const override {
    if (environment_.empty()) return {};
    const auto spheres = Robot::sphere_fk(intake(q));
    // Returns the link of the first touching sphere in module order, which need not be the deepest
    // contact. Just the arm's own spheres are tried against obstacles: neither self collision nor
    // an attachment is looked at. An empty name means that none touches.
    for (std::size_t i = 0; i < spheres.size(); ++i) {
      const auto& s = spheres[i];
      if (environment_.leavesOut(Robot::sphere_link_index[i])) continue;
      // One sphere fills every lane, so the lanes can test it against several obstacles at once
      // and any set lane is a hit.
      const V x = V::fill(s.x), y = V::fill(s.y), z = V::fill(s.z), r = V::fill(s.r);
      if (vamp::collision::environmentOverlaps<true>(environment_, x, y, z, r,
                                                     vamp::collision::laneReach(x, y, z, r))
              .any())
        return Robot::sphere_links[i];
    }
    return {};
  }

  std::vector<std::string_view> sphereLinks() const override {
    return std::vector<std::string_view>(Robot::sphere_links.begin(), Robot::sphere_links.end());
  }

  RrtConnectResult planRrtConnect(const State& start, const State& goal,
                                  const RrtConnectOptions& options) const override {
    const Configuration s = intake(start);
    const Configuration g = intake(goal);
    RrtConnectResult result;
    vamp::rng::Halton<Robot> rng;
    // The Halton sequence is deterministic, so the same skip repeats the same samples and another
    // skip starts elsewhere in the sequence. The simplifier below goes on with the same generator.
    rng.skip(options.rng_skip);

    const auto t0 = std::chrono::steady_clock::now();
    auto solved = vamp::planning::RRTC<Robot, kLanes>::solve(s, g, environment_, options, rng);
    const auto t1 = std::chrono::steady_clock::now();
    result.solve_time = seconds(t0, t1);
    result.iterations = solved.iterations;
    result.raw_waypoints = solved.path.size();
    if (solved.path.empty()) {
      std::ostringstream why;
      // The reason is worked out from the totals, with time tested first: a limit of 2 s and a
      // solve time of 2.01 s report the time limit even if the iteration cap was reached too. A
      // limit of zero or less is not reported as a cause.
      if (options.time_limit > 0.0 && result.solve_time >= options.time_limit)
        why << "the time limit of " << options.time_limit << " s was reached";
      else if (solved.iterations >= options.max_iterations)
        why << "the iteration cap of " << options.max_iterations << " was reached";
      else
        why << "the trees stopped after " << solved.iterations << " iterations (vertex cap "
            << options.max_samples << ", or stopped)";
      result.failure = why.str();
      return result;
    }
    result.solved = true;
    auto path = std::move(solved.path);
    if (options.simplify) {
      vamp::planning::SimplifySettings simplify;
      simplify.max_iterations = 5;
      simplify.interpolate = 0;
      simplify.operations = {vamp::planning::SHORTCUT, vamp::planning::BSPLINE};
      simplify.bspline.max_steps = 1;
      simplify.bspline.min_change = 0.1f;
      simplify.bspline.midpoint_interpolation = 0.5f;
      simplify.reduce = {10, 5, 0.5f};
      simplify.perturb = {10, 5, 5, 0.1f};
      auto simplified = vamp::planning::simplify<Robot, kLanes>(path, environment_, simplify, rng);
      // An empty result from the simplifier keeps the planner's path, so a solved query does not
      // lose its path here. raw_waypoints was taken earlier and still counts the path before
      // simplification.
      if (!simplified.path.empty()) path = std::move(simplified.path);
      result.simplify_time = seconds(t1, std::chrono::steady_clock::now());
    }
    result.path_length = double(vamp::planning::path_length(path));
    result.path.reserve(path.size());
    for (const auto& c : path) result.path.emplace_back(c.begin(), c.end());
    return result;
  }

  /// The order in which the n samples of a motion are checked: midpoints
  /// first, breadth first. Orders are shared by all instances and never move.
  static const std::vector<std::size_t>& bisectionOrder(int n) {
    // The cache holds pointers, so growing it moves the pointers and not the orders, and
    // references handed out earlier stay valid. The mutex covers both the growth and the filling,
    // as concurrent queries may ask for new lengths.
    static std::vector<std::unique_ptr<std::vector<std::size_t>>> cache;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    if (un >= cache.size()) cache.resize(un + 1);
    if (!cache[un]) {
      auto order = std::make_unique<std::vector<std::size_t>>();
      order->reserve(un);
      std::deque<std::pair<long, long>> queue{{1, long(un)}};
      while (!queue.empty()) {
        const auto [lo, hi] = queue.front();
        queue.pop_front();
        if (lo > hi) continue;
        // Sample numbers run from 1 to n and the midpoint rounds up. For n = 7 the order is 4, 2,
        // 6, 1, 3, 5, 7; for n = 4 it is 3, 2, 4, 1. Early samples lie far apart, so a wide
        // obstacle tends to be met after a few checks. With n of zero or less the order is empty.
        const long mid = (lo + hi + 1) / 2;
        order->push_back(std::size_t(mid));
        queue.emplace_back(lo, mid - 1);
        queue.emplace_back(mid + 1, hi);
      }
      cache[un] = std::move(order);
    }
    return *cache[un];
  }

 private:
  static double seconds(std::chrono::steady_clock::time_point a,
                        std::chrono::steady_clock::time_point b) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
  }

  // Must stay the same test as in detail::collisionMask: interleavedMotions grows spheres with no
  // attachment offset and relies on this having ruled an attachment out.
  bool attached() const {
    return environment_.attachment && !environment_.attachment->ee_frame.empty();
  }

  unsigned mask(const Block& q, const Inflation* inf, bool stop_on_any) const {
    return detail::collisionMask<Robot, kLanes>(environment_, q, inf, stop_on_any);
  }

  static Configuration intake(const State& q) {
    // One value more than the robot's dimension is accepted; the extra one is ignored and not
    // tested for being finite.
    if (q.size() != Robot::dimension && q.size() != Robot::dimension + 1)
      detail::throwIntakeLength(q.size(), Robot::dimension);
    Configuration c;
    for (std::size_t j = 0; j < Robot::dimension; ++j) {
      if (!std::isfinite(q[j])) detail::throwIntakeNotFinite(j, q[j]);
      c[j] = static_cast<float>(q[j]);
    }
    return c;
  }

  // The walk hands over a stretch once its cells' spheres grow by at most
  // the motion tolerance, which is about as far as a grasp or a search's
  // step along a shelf stays from contact. Before coal is asked, its cells
  // are halved on until they grow by 1 / kStretchRefinement of that: the
  // halves found free are certified as the walk certifies its cells, and
  // only those that still touch stay undecided. At most kRefinementCells
  // cells per motion, whatever the lane count; what they leave stays
  // undecided. An eighth:
  // a quarter and a sixteenth sent within 2 points as many search motions
  // to coal (wA* on a UR5, Fetch and Panda problem); the rest touch at the
  // table radii.
  static constexpr float kStretchRefinement = 8.0f;
  static constexpr std::size_t kRefinementCells = 256;

  void refineStretches(const Configuration& a, const Configuration& b,
                       const std::vector<typename Robot::MotionStretch>& stretches,
                       MotionVerdict& out) const {
    using Cell = typename Robot::MotionCell;
    Configuration delta;
    for (std::size_t j = 0; j < Robot::dimension; ++j) delta[j] = b[j] - a[j];
    // An attachment reaches beyond the arm's own spheres, so its largest offset enters both the
    // sweep and the inflation. Leaving it out would certify cells over which the carried object
    // moves further than its spheres were grown.
    const float offset = attached() ? environment_.attachment->max_offset : 0.0f;
    // With a decided half-width of 0.04 the limit is 0.005, so a stretch from 0.20 to 0.28, whose
    // half-width is 0.04, can be halved three times.
    const float smallest =
        Robot::decided_half_width(Robot::motion_sweep(delta, offset)) / kStretchRefinement;
    std::vector<Cell> open, touching;
    for (const auto& s : stretches) {
      const Cell c{0.5f * (s.t0 + s.t1), 0.5f * (s.t1 - s.t0)};
      (c.h <= smallest ? touching : open).push_back(c);
    }
    std::size_t blocks = 0;
    // The budget counts lanes, padding included: with 8 lanes it allows 32 blocks, with 16 lanes
    // 16 blocks.
    while (!open.empty() && blocks * kLanes < kRefinementCells) {
      const std::size_t n = std::min(kLanes, open.size());
      Cell cells[kLanes];
      Configuration lanes[kLanes], steps[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) {
        // Cells are taken from the back of the list, and lanes beyond n repeat the last one taken.
        // They must be read before the resize below drops them.
        const Cell& c = open[open.size() - 1 - std::min(l, n - 1)];
        if (l < n) cells[l] = c;
        for (std::size_t j = 0; j < Robot::dimension; ++j) {
          lanes[l][j] = std::fma(delta[j], c.t, a[j]);
          // This is the joint's whole travel over the cell, from t - h to t + h: a delta of 0.8
          // and a half-width of 0.05 give 0.08. The inflation grows the spheres by what this
          // travel can move them.
          steps[l][j] = 2.0f * c.h * std::fabs(delta[j]);
        }
      }
      open.resize(open.size() - n);
      Inflation inf;
      Robot::template inflation<kLanes>(Robot::template pack<kLanes>(steps), offset, inf);
      const unsigned hit = mask(Robot::template pack<kLanes>(lanes), &inf, false);
      ++blocks;
      for (std::size_t l = 0; l < n; ++l) {
        if (!(hit & (1u << l))) continue;  // certified free over the cell
        if (cells[l].h <= smallest) {
          touching.push_back(cells[l]);
          continue;
        }
        Cell lower, upper;
        Robot::split(cells[l], lower, upper);
        open.push_back(lower);
        open.push_back(upper);
      }
    }
    // Cells still open when the budget runs out have not been cleared, so they join the undecided
    // ones. Dropping them would report an unchecked part of the motion as free.
    touching.insert(touching.end(), open.begin(), open.end());
    out.kernel_calls += blocks;
    // The merge below compares a cell with the last interval alone, so the cells must come in
    // order of their start.
    std::sort(touching.begin(), touching.end(),
              [](const Cell& x, const Cell& y) { return x.t - x.h < y.t - y.h; });
    // Halves of one cell meet at a midpoint rounded two ways.
    constexpr double seam = 1e-5;
    for (const auto& c : touching) {
      const double t0 = std::max(0.0f, c.t - c.h), t1 = std::min(1.0f, c.t + c.h);
      // Touching neighbours become one interval: 0.25 to 0.3125 followed by 0.3125001 to 0.375
      // gives 0.25 to 0.375, as the gap is below the seam.
      if (!out.undecided.empty() && t0 <= out.undecided.back().second + seam)
        out.undecided.back().second = std::max(out.undecided.back().second, t1);
      else
        out.undecided.emplace_back(t0, t1);
    }
  }

  // Samples of all motions share lane blocks, each motion's coarse samples
  // in bisection order. Each sample is certified over its cell, so the
  // motion is covered between samples too; a cell whose grown spheres touch
  // something is halved, and the halves go before the motion's further
  // samples, until a cell is free or small enough to decide: the cells of
  // validate_motion, so both give the same answer. A motion stops at its
  // first decided collision.
  BatchResult& interleavedMotions(const std::vector<std::pair<State, State>>& motions,
                                  BatchResult& out) const {
    using Cell = typename Robot::MotionCell;
    const std::size_t m = motions.size();
    // The progress of one motion: next indexes the bisection order of its coarse samples, and open
    // is a stack of halves that goes before them. A motion is finished when both are used up or
    // when it has been refused.
    struct Job {
      Configuration start, delta;
      std::size_t samples = 1, next = 0;
      float decided = 0.0f;  // largest half-width whose sample decides alone
      const std::vector<std::size_t>* order = nullptr;
      std::vector<Cell> open;  // halves of touching stretches, still to check
    };
    std::vector<Job> jobs(m);
    // Checks both ends of the motions before any work is done. The loop below reads b without
    // intake, so this pass is what guards its length and values.
    for (const auto& [a, b] : motions) {
      intake(a);
      intake(b);
    }
    for (std::size_t i = 0; i < m; ++i) {
      auto& job = jobs[i];
      const auto& [a, b] = motions[i];
      job.start = intake(a);
      double norm2 = 0.0;
      for (std::size_t j = 0; j < Robot::dimension; ++j) {
        job.delta[j] = static_cast<float>(b[j] - a[j]);
        norm2 += double(job.delta[j]) * double(job.delta[j]);
      }
      // A length of 0.5 at a resolution of 32 gives 16 samples. A motion that goes nowhere still
      // gets one, so its state is checked.
      job.samples = std::max<std::size_t>(
          static_cast<std::size_t>(std::ceil(std::sqrt(norm2) * double(Robot::resolution))), 1);
      job.decided = Robot::decided_half_width(Robot::motion_sweep(job.delta));
      job.order = &bisectionOrder(static_cast<int>(job.samples));
    }
    // A motion that is not refused keeps 0, so the entry has a meaning just where valid is false.
    out.refused_at.assign(m, 0.0f);
    std::size_t cursor = 0;
    for (;;) {
      Configuration lanes[kLanes];
      Configuration steps[kLanes];
      Cell cells[kLanes];
      std::size_t owner[kLanes];
      std::size_t filled = 0, idle = 0, last = cursor;
      std::size_t k = cursor;
      // Lanes are dealt round robin, one cell per motion and turn, and a motion may get several
      // lanes: two motions on 8 lanes alternate 0, 1, 0, 1. idle counts motions in a row with
      // nothing to give; at m the whole round was empty and the block goes out part-filled.
      while (filled < kLanes && idle < m) {
        auto& job = jobs[k];
        last = k;
        if (out.valid[k] && (!job.open.empty() || job.next < job.samples)) {
          Cell c;
          if (!job.open.empty()) {
            c = job.open.back();
            job.open.pop_back();
          } else {
            c = Robot::coarse_cell((*job.order)[job.next++], job.samples);
          }
          for (std::size_t d = 0; d < Robot::dimension; ++d) {
            lanes[filled][d] = std::fma(job.delta[d], c.t, job.start[d]);
            steps[filled][d] = 2.0f * c.h * std::fabs(job.delta[d]);
          }
          cells[filled] = c;
          owner[filled++] = k;
          idle = 0;
        } else {
          ++idle;
        }
        k = (k + 1) % m;
      }
      // The next block starts after the last motion visited, so the motions at the front of the
      // list are not favoured.
      cursor = (last + 1) % m;
      // No motion had a cell to offer: each one is either refused or has run out of samples and
      // halves.
      if (filled == 0) break;
      // Padding repeats the last real cell so that the kernel gets valid input in all lanes. Its
      // bits are not read, as the loop over the results ends at filled.
      for (std::size_t l = filled; l < kLanes; ++l) {
        lanes[l] = lanes[filled - 1];
        steps[l] = steps[filled - 1];
      }
      Inflation inf;
      Robot::template inflation<kLanes>(Robot::template pack<kLanes>(steps), 0.0f, inf);
      const unsigned hit = mask(Robot::template pack<kLanes>(lanes), &inf, false);
      ++out.kernel_calls;
      for (std::size_t l = 0; l < filled; ++l) {
        const std::size_t i = owner[l];
        // A motion can own several lanes of a block. Once one lane has refused it, its later lanes
        // are skipped, so refused_at keeps the first refusal in lane order, which need not be the
        // smallest fraction.
        if (!(hit & (1u << l)) || !out.valid[i]) continue;
        auto& job = jobs[i];
        // A touching cell refuses the motion once its sample may decide for it; a wider one may
        // touch just because its spheres were grown, so it is halved instead.
        if (Robot::refuses(cells[l], job.decided)) {
          out.valid[i] = false;
          out.refused_at[i] = cells[l].t;
          // The remaining halves are dropped, and the valid flag keeps the filling loop from
          // taking further samples of this motion.
          job.open.clear();
          continue;
        }
        Cell lower, upper;
        Robot::split(cells[l], lower, upper);
        // The upper half is pushed last and therefore checked first, before the lower half and
        // before the motion's remaining coarse samples.
        job.open.push_back(lower);
        job.open.push_back(upper);
      }
    }
    return out;
  }

  Env environment_;
  float query_radius_;
  std::uint64_t inner_proven_ = 0, inner_env_links_ = 0;
};

}  // namespace VAMP_ISA_NAMESPACE

}  // namespace qel::vamp_backend
