#pragma once

// The obstacles near one bounding sphere, so that the spheres it holds are
// tested against those alone. Listed are (at least) the obstacles a sphere
// `pad` larger than the bound touches in some lane; a sphere inside the bound (by less
// than pad) can touch no other, and the tests of the listed ones are the
// environment scan's own (same order, same filters), so the masks are the
// scan's.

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
  unsigned collect(const Environment<V>& env, V x, V y, V z, V r, float pad) {
    env_ = &env;
    return collectFrom(nullptr, x, y, z, r, pad);
  }
  // As collect, looking only at the obstacles `outer` lists: `outer` was
  // collected for a sphere that holds this one grown by pad.
  unsigned collect(const NearObstacles& outer, V x, V y, V z, V r, float pad) {
    env_ = outer.env_;
    return collectFrom(outer.all_ ? nullptr : &outer, x, y, z, r, pad);
  }

  const Environment<V>& environment() const { return *env_; }

  // Lanes where a sphere inside the collected one touches an obstacle.
  template <bool stop_on_any>
  unsigned test(V x, V y, V z, V r) const {
    const float reach = laneReach(x, y, z, r);
    if (all_) return environmentOverlaps<stop_on_any>(*env_, x, y, z, r, reach).bits();
    V hit = V::zero();
    auto finished = [&hit] { return stop_on_any ? hit.any() : hit.all(); };
    for (std::size_t k = 0; k < n_cuboids_; ++k) {
      const auto& c = env_->cuboids[cuboids_[k]];
      if (c.min_distance > reach) break;
      if (!mayOverlap(c.x, c.y, c.z, c.bound, x, y, z, r)) continue;
      hit |= overlaps(c, x, y, z, r);
      if (finished()) return hit.bits();
    }
    for (std::size_t k = 0; k < n_capsules_; ++k) {
      const auto& c = env_->capsules[capsules_[k]];
      if (c.min_distance > reach) break;
      if (!mayOverlap(c.cx, c.cy, c.cz, c.bound, x, y, z, r)) continue;
      hit |= overlaps(c, x, y, z, r);
      if (finished()) return hit.bits();
    }
    for (std::size_t k = 0; k < n_spheres_; ++k) {
      const auto& s = env_->spheres[spheres_[k]];
      if (s.min_distance > reach) break;
      hit |= overlaps(s, x, y, z, r);
      if (finished()) return hit.bits();
    }
    for (const auto& pc : env_->pointclouds) {
      if (pc.min_distance > reach) break;
      hit |= pc.collides(x, y, z, r);
      if (finished()) return hit.bits();
    }
    return hit.bits();
  }

 private:
  static constexpr std::size_t capacity = 64;

  unsigned collectFrom(const NearObstacles* outer, V x, V y, V z, V r, float pad) {
    const V rp = r + V::fill(pad);
    const float reach = laneReach(x, y, z, rp);
    auto box = [](const auto& c) { return std::array<V, 4>{c.x, c.y, c.z, c.bound}; };
    auto capsule = [](const auto& c) { return std::array<V, 4>{c.cx, c.cy, c.cz, c.bound}; };
    all_ = !list(env_->cuboids, outer ? outer->cuboids_ : nullptr, outer ? outer->n_cuboids_ : 0, x,
                 y, z, rp, reach, cuboids_, n_cuboids_, box) ||
           !list(env_->capsules, outer ? outer->capsules_ : nullptr, outer ? outer->n_capsules_ : 0,
                 x, y, z, rp, reach, capsules_, n_capsules_, capsule) ||
           !list(env_->spheres, outer ? outer->spheres_ : nullptr, outer ? outer->n_spheres_ : 0, x,
                 y, z, rp, reach, spheres_, n_spheres_, nullptr);
    return test<false>(x, y, z, r);
  }

  // Lists the items the sphere touches, among `from` (n_from of them) or
  // among all when from is null; false when there are more than the list
  // holds.
  template <typename Items, typename Bound>
  static bool list(const Items& items, const std::uint16_t* from, std::size_t n_from, V x, V y, V z,
                   V r, float reach, std::uint16_t* out, std::size_t& n, Bound bound) {
    n = 0;
    const std::size_t count = from ? n_from : items.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = from ? from[k] : k;
      const auto& o = items[i];
      if (o.min_distance > reach) break;
      // A bounded obstacle is listed when its bounding sphere is touched:
      // one listed too many costs a test, not a wrong answer.
      if constexpr (!std::is_same_v<Bound, std::nullptr_t>) {
        const auto b = bound(o);
        if (!mayOverlap(b[0], b[1], b[2], b[3], x, y, z, r)) continue;
      } else if (!overlaps(o, x, y, z, r).any()) {
        continue;
      }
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
