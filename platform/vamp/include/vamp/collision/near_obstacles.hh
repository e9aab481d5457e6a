#pragma once

// The obstacles near one bounding sphere, so that the spheres it holds are
// tested against those alone. Listed are the obstacles (among the outer
// list's, when there is one) that a sphere `pad` larger than the bound
// touches in some lane of `lanes`, by the exact tests; a sphere inside the
// bound (by less than pad) can touch no other. The listed ones are tested as
// the environment scan tests them, so the masks are the scan's in `lanes`;
// the other lanes' bits mean nothing, and callers mask them off.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vamp/collision/environment.hh"

namespace vamp::collision {

template <std::size_t N>
class NearObstacles {
 public:
  using V = FloatVector<N>;

  // Lists the obstacles near the sphere and returns the lanes where the
  // sphere itself touches one (environmentOverlaps<false>'s mask).
  unsigned collect(const Environment<V>& env, V x, V y, V z, V r, float pad,
                   unsigned lanes = V::all_lanes) {
    env_ = &env;
    return collectFrom<false>(nullptr, x, y, z, r, pad, lanes);
  }
  // As collect, looking only at the obstacles `outer` lists: `outer` was
  // collected for a sphere that holds this one grown by pad, in lanes that
  // include these.
  unsigned collect(const NearObstacles& outer, V x, V y, V z, V r, float pad,
                   unsigned lanes = V::all_lanes) {
    env_ = outer.env_;
    if (outer.all_) return collectFrom<false>(nullptr, x, y, z, r, pad, lanes);
    // Nothing near the outer sphere: nothing near this one, which it holds.
    if (outer.n_cuboids_ + outer.n_capsules_ + outer.n_spheres_ == 0 &&
        outer.env_->pointclouds.empty()) {
      all_ = false;
      n_cuboids_ = n_capsules_ = n_spheres_ = 0;
      return 0;
    }
    return collectFrom<true>(&outer, x, y, z, r, pad, lanes);
  }

  const Environment<V>& environment() const { return *env_; }

  // Lanes where a sphere inside the collected one touches an obstacle, in
  // `lanes` (among those collected for). The listed ones are tested without
  // the reach filter (they are near the collected sphere): a mask the scan's
  // or, at worst by a rounding, wider. stop_on_any ends at the first hit in
  // `lanes`: one in a lane the caller drops must not end the test.
  template <bool stop_on_any>
  unsigned test(V x, V y, V z, V r, unsigned lanes = V::all_lanes) const {
    return testHere<stop_on_any>(x, y, z, r, lanes);
  }
  // test, compiled into the caller: for loops over many small groups, where
  // the call costs about as much as a short list's tests.
  template <bool stop_on_any>
  [[gnu::always_inline]] unsigned testHere(V x, V y, V z, V r,
                                           unsigned lanes = V::all_lanes) const {
    if (all_)
      return environmentOverlaps<stop_on_any>(*env_, x, y, z, r, laneReach(x, y, z, r), lanes)
          .bits();
    V hit = V::zero();
    auto finished = [&hit, lanes] { return finishedIn<stop_on_any>(hit, lanes); };
    for (std::size_t k = 0; k < n_cuboids_; ++k) {
      const auto& c = env_->cuboids[cuboids_[k]];
      if (!mayOverlap(c.x, c.y, c.z, c.bound, x, y, z, r)) continue;
      hit |= overlaps(c, x, y, z, r);
      if (finished()) return hit.bits();
    }
    for (std::size_t k = 0; k < n_capsules_; ++k) {
      const auto& c = env_->capsules[capsules_[k]];
      if (!mayOverlap(c.cx, c.cy, c.cz, c.bound, x, y, z, r)) continue;
      hit |= overlaps(c, x, y, z, r);
      if (finished()) return hit.bits();
    }
    for (std::size_t k = 0; k < n_spheres_; ++k) {
      hit |= overlaps(env_->spheres[spheres_[k]], x, y, z, r);
      if (finished()) return hit.bits();
    }
    if (env_->pointclouds.empty()) return hit.bits();
    const float reach = laneReach(x, y, z, r);
    for (const auto& pc : env_->pointclouds) {
      if (pc.min_distance > reach) break;
      hit |= pc.collides(x, y, z, r);
      if (finished()) return hit.bits();
    }
    return hit.bits();
  }

 private:
  static constexpr std::size_t capacity = 64;

  // One pass lists the obstacles near the grown sphere and gathers the
  // sphere's own mask, each obstacle's gap computed once for both radii.
  // from_outer: among outer's lists (else among the whole environment's).
  template <bool from_outer>
  unsigned collectFrom(const NearObstacles* outer, V x, V y, V z, V r, float pad,
                       unsigned lanes) {
    const V rp = r + V::fill(pad);
    // laneReach for both radii, the centres' distance taken once.
    const V centre = sqrt(fma(x, x, fma(y, y, z * z)));
    const Reach reach{(centre + r).hmax(), (centre + rp).hmax()};
    V hit = V::zero();
    // The items' own bound members, read in place rather than copied.
    auto box = [](const auto& c) { return std::array<const V*, 4>{&c.x, &c.y, &c.z, &c.bound}; };
    auto capsule = [](const auto& c) {
      return std::array<const V*, 4>{&c.cx, &c.cy, &c.cz, &c.bound};
    };
    const Query q{x, y, z, r, rp, reach, lanes};
    all_ = !list<from_outer>(env_->cuboids, from_outer ? outer->cuboids_ : nullptr,
                             from_outer ? outer->n_cuboids_ : 0, q, cuboids_, n_cuboids_, box,
                             hit) ||
           !list<from_outer>(env_->capsules, from_outer ? outer->capsules_ : nullptr,
                             from_outer ? outer->n_capsules_ : 0, q, capsules_, n_capsules_,
                             capsule, hit) ||
           !list<from_outer>(env_->spheres, from_outer ? outer->spheres_ : nullptr,
                             from_outer ? outer->n_spheres_ : 0, q, spheres_, n_spheres_, nullptr,
                             hit);
    if (all_) return environmentOverlaps<false>(*env_, x, y, z, r, reach.own).bits();
    for (const auto& pc : env_->pointclouds) {
      if (pc.min_distance > reach.own) break;
      hit |= pc.collides(x, y, z, r);
      if (finishedIn<false>(hit, lanes)) break;
    }
    return hit.bits();
  }

  // laneReach of the sphere itself and of the grown one.
  struct Reach {
    float own, grown;
  };
  // The sphere r, the grown one rp, and the lanes that list.
  struct Query {
    V x, y, z, r, rp;
    Reach reach;
    unsigned lanes;
  };

  // Lists the items the grown sphere rp touches in q.lanes, among `from`
  // (n_from of them) when from_outer, else among all, and adds to `hit` the
  // lanes where the sphere r touches one, as the environment scan finds them
  // (the same reach and bound filters, over every lane); false when there
  // are more than the list holds. An item the grown sphere misses in a lane
  // the sphere misses there too: its filters are looser at rp.
  template <bool from_outer, typename Items, typename Bound>
  static bool list(const Items& items, const std::uint16_t* from, std::size_t n_from,
                   const Query& q, std::uint16_t* out, std::size_t& n, Bound bound, V& hit) {
    n = 0;
    const std::size_t count = from_outer ? n_from : items.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = from_outer ? from[k] : k;
      const auto& o = items[i];
      if (o.min_distance > q.reach.grown) break;
      bool scanned = o.min_distance <= q.reach.own;
      if constexpr (!std::is_same_v<Bound, std::nullptr_t>) {
        const auto b = bound(o);
        const V gap = centreGap(*b[0], *b[1], *b[2], q.x, q.y, q.z);
        const V rr = *b[3] + q.rp;
        if (!((gap < rr * rr).bits() & q.lanes)) continue;
        const V rs = *b[3] + q.r;
        scanned = scanned && (gap < rs * rs).any();
      }
      // The exact test lists an item: the spheres inside the grown one
      // lie pad / 2 and more within it, far above the rounding.
      const V gap = squaredGap(o, q.x, q.y, q.z);
      if (scanned) hit |= gap < reachSquared(o, q.r);
      if (!((gap < reachSquared(o, q.rp)).bits() & q.lanes)) continue;
      if (n == capacity || i > UINT16_MAX) return false;
      out[n++] = static_cast<std::uint16_t>(i);
    }
    return true;
  }

  const Environment<V>* env_ = nullptr;
  bool all_ = false;
  std::uint16_t cuboids_[capacity], capsules_[capacity], spheres_[capacity];
  std::size_t n_cuboids_ = 0, n_capsules_ = 0, n_spheres_ = 0;
};

}  // namespace vamp::collision
