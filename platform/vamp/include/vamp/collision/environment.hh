#pragma once

// The collision environment a robot is checked against, in the robot base
// frame. Build an Environment<float>; construct Environment<FloatVector<rake>>
// from it once (it sorts every list by min_distance and broadcasts every
// primitive to the lanes) and hand that to the checks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vamp/collision/frame.hh"
#include "vamp/collision/point_cloud.hh"
#include "vamp/collision/shapes.hh"

namespace vamp::collision {

inline float norm(const std::array<float, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Spheres carried at the end-effector frame. `spheres` are given in the
// frame of the carried body; `tf` maps that body frame into the end-effector
// frame. `posed_spheres` holds the spheres in the base frame after pose().
template <typename DataT>
struct Attachment {
  std::vector<Sphere<DataT>> spheres;
  // Written by the checks that pose the attachment, hence mutable.
  mutable std::vector<Sphere<DataT>> posed_spheres;
  Frame tf = identityFrame();

  Attachment() = default;
  explicit Attachment(const Frame& tf_) : tf(tf_) {}

  template <typename OtherT, typename = std::enable_if_t<std::is_same_v<OtherT, float> &&
                                                         !std::is_same_v<DataT, float>>>
  explicit Attachment(const Attachment<OtherT>& a) : tf(a.tf) {
    spheres.reserve(a.spheres.size());
    ee_frame.reserve(a.spheres.size());
    std::array<float, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const auto& s : a.spheres) {
      spheres.emplace_back(s);
      const auto c = apply(tf, {s.x, s.y, s.z});
      ee_frame.push_back({c[0], c[1], c[2], s.r});
      max_offset = std::max(max_offset, norm(c) + s.r);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], c[k]);
        hi[k] = std::max(hi[k], c[k]);
      }
    }
    if (!ee_frame.empty()) {
      const std::array<float, 3> mid{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
      float radius = 0.0f;
      for (const auto& e : ee_frame)
        radius = std::max(radius, norm({e[0] - mid[0], e[1] - mid[1], e[2] - mid[2]}) + e[3]);
      ee_bound = {mid[0], mid[1], mid[2], radius};
    }
    posed_spheres.resize(spheres.size());
  }

  // Poses the spheres at end-effector pose `ee` (base frame), names kept.
  template <typename T = DataT, typename = std::enable_if_t<std::is_same_v<T, float>>>
  void pose(const Frame& ee) const {
    const Frame t = compose(ee, tf);
    posed_spheres.clear();
    posed_spheres.reserve(spheres.size());
    for (const auto& s : spheres) {
      const auto c = apply(t, {s.x, s.y, s.z});
      Sphere<float> p(c[0], c[1], c[2], s.r);
      p.name = s.name;
      posed_spheres.push_back(std::move(p));
    }
  }

  // Lane form: poses at rake end-effector poses at once; `ee` holds the
  // rotation column by column (9 entries) then the translation (3).
  template <typename T = DataT, typename = std::enable_if_t<!std::is_same_v<T, float>>>
  void pose(const std::array<T, 12>& ee) const {
    posed_spheres.resize(ee_frame.size());
    for (std::size_t i = 0; i < ee_frame.size(); ++i) {
      const Sphere<T> p = poseOne(ee, ee_frame[i]);
      auto& out = posed_spheres[i];
      out.x = p.x;
      out.y = p.y;
      out.z = p.z;
      out.r = p.r;
    }
  }

  // Poses a bounding sphere given in the end-effector frame.
  template <typename T = DataT, typename = std::enable_if_t<!std::is_same_v<T, float>>>
  static Sphere<T> poseOne(const std::array<T, 12>& ee, const std::array<float, 4>& c) {
    Sphere<T> p;
    p.x = fma(ee[0], T::fill(c[0]), fma(ee[3], T::fill(c[1]), fma(ee[6], T::fill(c[2]), ee[9])));
    p.y = fma(ee[1], T::fill(c[0]), fma(ee[4], T::fill(c[1]), fma(ee[7], T::fill(c[2]), ee[10])));
    p.z = fma(ee[2], T::fill(c[0]), fma(ee[5], T::fill(c[1]), fma(ee[8], T::fill(c[2]), ee[11])));
    p.r = T::fill(c[3]);
    return p;
  }

  // Lane form only: spheres (centre, radius) in the end-effector frame, one
  // sphere bounding them all, and the largest |centre| + radius among them.
  std::vector<std::array<float, 4>> ee_frame;
  std::array<float, 4> ee_bound{0.0f, 0.0f, 0.0f, 0.0f};
  float max_offset = 0.0f;
};

template <typename DataT>
struct Environment {
  std::vector<Sphere<DataT>> spheres;
  std::vector<Capsule<DataT>> capsules;
  std::vector<Cuboid<DataT>> cuboids;
  std::vector<PointCloud> pointclouds;
  std::optional<Attachment<DataT>> attachment;
  // Group pairs the self-collision check tests in place of the module's
  // default pairs, when set (a caller's own allowed-collision matrix).
  std::shared_ptr<const std::vector<std::pair<std::uint16_t, std::uint16_t>>> self_group_pairs;
  // Optional: self_group_pairs cut into runs of one link pair each, so that
  // a check skips every run whose two link bounding spheres are apart.
  struct SelfLinkRun {
    std::uint16_t link_a, link_b;
    std::uint32_t begin, end;  // range of self_group_pairs
  };
  std::shared_ptr<const std::vector<SelfLinkRun>> self_link_runs;
  // Bit l set: link l of the robot is not tested against the obstacles (its
  // contact with them was decided apart, for a link no joint moves). Self
  // pairs and the attachment still test its spheres.
  std::uint64_t links_left_out = 0;

  Environment() = default;

  bool leavesOut(std::size_t link) const {
    return link < 64 && ((links_left_out >> link) & 1u) != 0;
  }

  // Copies `env`, orders its lists by min_distance and broadcasts it.
  template <typename OtherT, typename = std::enable_if_t<std::is_same_v<OtherT, float> &&
                                                         !std::is_same_v<DataT, float>>>
  explicit Environment(Environment<OtherT> env) {
    env.sort();
    spheres.reserve(env.spheres.size());
    for (const auto& s : env.spheres) spheres.emplace_back(s);
    capsules.reserve(env.capsules.size());
    for (const auto& c : env.capsules) capsules.emplace_back(c);
    cuboids.reserve(env.cuboids.size());
    for (const auto& c : env.cuboids) cuboids.emplace_back(c);
    pointclouds = std::move(env.pointclouds);
    if (env.attachment) attachment.emplace(*env.attachment);
    self_group_pairs = std::move(env.self_group_pairs);
    links_left_out = env.links_left_out;
    if (env.self_link_runs) {
      auto runs = std::make_shared<std::vector<SelfLinkRun>>();
      for (const auto& r : *env.self_link_runs)
        runs->push_back({r.link_a, r.link_b, r.begin, r.end});
      self_link_runs = std::move(runs);
    }
  }

  void sort() {
    auto by_distance = [](const auto& a, const auto& b) { return a.min_distance < b.min_distance; };
    std::stable_sort(spheres.begin(), spheres.end(), by_distance);
    std::stable_sort(capsules.begin(), capsules.end(), by_distance);
    std::stable_sort(cuboids.begin(), cuboids.end(), by_distance);
    std::stable_sort(pointclouds.begin(), pointclouds.end(), by_distance);
  }

  bool empty() const {
    return spheres.empty() && capsules.empty() && cuboids.empty() && pointclouds.empty();
  }
};

// Whether a scan may end: at the first hit in `lanes` with stop_on_any, once
// every lane of them is hit without.
template <bool stop_on_any, std::size_t N>
inline bool finishedIn(FloatVector<N> hit, unsigned lanes) {
  const unsigned in = hit.bits() & lanes;
  return stop_on_any ? in != 0 : in == (lanes & FloatVector<N>::all_lanes);
}

// Lane mask of the query spheres that overlap any obstacle of `env`. `reach`
// bounds |centre| + radius over the lanes: primitives farther than it from
// the origin cannot be touched, and the sorted lists end the scan there.
// With stop_on_any the scan ends at the first lane of `lanes` found
// touching; a hit in a lane the caller drops must not end it.
template <bool stop_on_any, std::size_t N>
inline FloatVector<N> environmentOverlaps(const Environment<FloatVector<N>>& env, FloatVector<N> x,
                                          FloatVector<N> y, FloatVector<N> z, FloatVector<N> r,
                                          float reach, unsigned lanes = FloatVector<N>::all_lanes) {
  using V = FloatVector<N>;
  V hit = V::zero();
  for (const auto& c : env.cuboids) {
    if (c.min_distance > reach) break;
    if (!mayOverlap(c.x, c.y, c.z, c.bound, x, y, z, r)) continue;
    hit |= overlaps(c, x, y, z, r);
    if (finishedIn<stop_on_any>(hit, lanes)) return hit;
  }
  for (const auto& c : env.capsules) {
    if (c.min_distance > reach) break;
    if (!mayOverlap(c.cx, c.cy, c.cz, c.bound, x, y, z, r)) continue;
    hit |= overlaps(c, x, y, z, r);
    if (finishedIn<stop_on_any>(hit, lanes)) return hit;
  }
  for (const auto& s : env.spheres) {
    if (s.min_distance > reach) break;
    hit |= overlaps(s, x, y, z, r);
    if (finishedIn<stop_on_any>(hit, lanes)) return hit;
  }
  for (const auto& pc : env.pointclouds) {
    if (pc.min_distance > reach) break;
    hit |= pc.collides(x, y, z, r);
    if (finishedIn<stop_on_any>(hit, lanes)) return hit;
  }
  return hit;
}

template <std::size_t N>
inline float laneReach(FloatVector<N> x, FloatVector<N> y, FloatVector<N> z, FloatVector<N> r) {
  return (sqrt(fma(x, x, fma(y, y, z * z))) + r).hmax();
}

}  // namespace vamp::collision
