#pragma once

// Collision primitives. With DataT = float they are what a program builds;
// with DataT = FloatVector<rake> every field holds the same value in all
// lanes, so a kernel tests one primitive against rake robot spheres at once.
// min_distance is the distance from the robot base origin to the primitive;
// lists sorted by it let a check stop at the first primitive out of reach.

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "vamp/vector/float_vector.hh"

namespace vamp::collision {

namespace detail {
template <typename DataT>
struct Broadcast {
  static DataT of(float x) { return DataT::fill(x); }
};
template <>
struct Broadcast<float> {
  static float of(float x) { return x; }
};
}  // namespace detail

template <typename DataT>
struct Sphere {
  std::string name;
  float min_distance = 0.0f;
  DataT x{}, y{}, z{}, r{};

  Sphere() = default;
  Sphere(DataT x_, DataT y_, DataT z_, DataT r_) : x(x_), y(y_), z(z_), r(r_) {
    if constexpr (std::is_same_v<DataT, float>) min_distance = std::sqrt(x * x + y * y + z * z) - r;
  }
  template <typename OtherT, typename = std::enable_if_t<std::is_same_v<OtherT, float> &&
                                                         !std::is_same_v<DataT, float>>>
  explicit Sphere(const Sphere<OtherT>& s)
      : name(s.name),
        min_distance(s.min_distance),
        x(detail::Broadcast<DataT>::of(s.x)),
        y(detail::Broadcast<DataT>::of(s.y)),
        z(detail::Broadcast<DataT>::of(s.z)),
        r(detail::Broadcast<DataT>::of(s.r)) {}
};

// A segment from (x1, y1, z1) along (xv, yv, zv), swept by radius r.
template <typename DataT>
struct Capsule {
  std::string name;
  float min_distance = 0.0f;
  DataT x1{}, y1{}, z1{};
  DataT xv{}, yv{}, zv{};
  DataT r{};
  DataT rdv{};                      // 1 / |v|^2, 0 for a degenerate segment
  DataT cx{}, cy{}, cz{}, bound{};  // a sphere holding the capsule

  Capsule() = default;
  // Endpoints a and b.
  Capsule(float ax, float ay, float az, float bx, float by, float bz, float radius)
      : x1(ax), y1(ay), z1(az), xv(bx - ax), yv(by - ay), zv(bz - az), r(radius) {
    static_assert(std::is_same_v<DataT, float>, "build capsules in float, then convert");
    const float vv = xv * xv + yv * yv + zv * zv;
    rdv = vv > 0.0f ? 1.0f / vv : 0.0f;
    cx = x1 + 0.5f * xv;
    cy = y1 + 0.5f * yv;
    cz = z1 + 0.5f * zv;
    bound = 0.5f * std::sqrt(vv) + r;
    const float t = std::clamp(-(x1 * xv + y1 * yv + z1 * zv) * rdv, 0.0f, 1.0f);
    const float px = x1 + t * xv, py = y1 + t * yv, pz = z1 + t * zv;
    min_distance = std::max(std::sqrt(px * px + py * py + pz * pz) - r, 0.0f);
  }
  template <typename OtherT, typename = std::enable_if_t<std::is_same_v<OtherT, float> &&
                                                         !std::is_same_v<DataT, float>>>
  explicit Capsule(const Capsule<OtherT>& c)
      : name(c.name),
        min_distance(c.min_distance),
        x1(DataT::fill(c.x1)),
        y1(DataT::fill(c.y1)),
        z1(DataT::fill(c.z1)),
        xv(DataT::fill(c.xv)),
        yv(DataT::fill(c.yv)),
        zv(DataT::fill(c.zv)),
        r(DataT::fill(c.r)),
        rdv(DataT::fill(c.rdv)),
        cx(DataT::fill(c.cx)),
        cy(DataT::fill(c.cy)),
        cz(DataT::fill(c.cz)),
        bound(DataT::fill(c.bound)) {}
};

// Oriented box: centre, three orthonormal axes, half extent along each.
template <typename DataT>
struct Cuboid {
  std::string name;
  float min_distance = 0.0f;
  DataT x{}, y{}, z{};
  DataT axis_1_x{}, axis_1_y{}, axis_1_z{};
  DataT axis_2_x{}, axis_2_y{}, axis_2_z{};
  DataT axis_3_x{}, axis_3_y{}, axis_3_z{};
  DataT axis_1_r{}, axis_2_r{}, axis_3_r{};
  DataT bound{};  // radius of the sphere about the centre that holds the box

  Cuboid() = default;
  Cuboid(float cx, float cy, float cz,     //
         float a1x, float a1y, float a1z,  //
         float a2x, float a2y, float a2z,  //
         float a3x, float a3y, float a3z,  //
         float h1, float h2, float h3)
      : x(cx),
        y(cy),
        z(cz),
        axis_1_x(a1x),
        axis_1_y(a1y),
        axis_1_z(a1z),
        axis_2_x(a2x),
        axis_2_y(a2y),
        axis_2_z(a2z),
        axis_3_x(a3x),
        axis_3_y(a3y),
        axis_3_z(a3z),
        axis_1_r(h1),
        axis_2_r(h2),
        axis_3_r(h3),
        bound(std::sqrt(h1 * h1 + h2 * h2 + h3 * h3)) {
    static_assert(std::is_same_v<DataT, float>, "build cuboids in float, then convert");
    // Distance from the origin to the box, measured in the box's own axes.
    const float d1 = std::max(std::fabs(-(x * axis_1_x + y * axis_1_y + z * axis_1_z)) - h1, 0.0f);
    const float d2 = std::max(std::fabs(-(x * axis_2_x + y * axis_2_y + z * axis_2_z)) - h2, 0.0f);
    const float d3 = std::max(std::fabs(-(x * axis_3_x + y * axis_3_y + z * axis_3_z)) - h3, 0.0f);
    min_distance = std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
  }
  template <typename OtherT, typename = std::enable_if_t<std::is_same_v<OtherT, float> &&
                                                         !std::is_same_v<DataT, float>>>
  explicit Cuboid(const Cuboid<OtherT>& c)
      : name(c.name),
        min_distance(c.min_distance),
        x(DataT::fill(c.x)),
        y(DataT::fill(c.y)),
        z(DataT::fill(c.z)),
        axis_1_x(DataT::fill(c.axis_1_x)),
        axis_1_y(DataT::fill(c.axis_1_y)),
        axis_1_z(DataT::fill(c.axis_1_z)),
        axis_2_x(DataT::fill(c.axis_2_x)),
        axis_2_y(DataT::fill(c.axis_2_y)),
        axis_2_z(DataT::fill(c.axis_2_z)),
        axis_3_x(DataT::fill(c.axis_3_x)),
        axis_3_y(DataT::fill(c.axis_3_y)),
        axis_3_z(DataT::fill(c.axis_3_z)),
        axis_1_r(DataT::fill(c.axis_1_r)),
        axis_2_r(DataT::fill(c.axis_2_r)),
        axis_3_r(DataT::fill(c.axis_3_r)),
        bound(DataT::fill(std::sqrt(c.axis_1_r * c.axis_1_r + c.axis_2_r * c.axis_2_r +
                                    c.axis_3_r * c.axis_3_r))) {}
};

// Overlap tests of one primitive against lanes of query spheres (centre, radius).
// Each returns a lane mask: set where the two overlap. Touching is not overlap.

// Cheap first test: the query sphere against a sphere holding the primitive.
template <typename V>
inline V centreGap(V cx, V cy, V cz, V x, V y, V z) {
  const V dx = cx - x, dy = cy - y, dz = cz - z;
  return fma(dx, dx, fma(dy, dy, dz * dz));
}
template <typename V>
inline bool mayOverlap(V cx, V cy, V cz, V bound, V x, V y, V z, V r) {
  const V rr = bound + r;
  return (centreGap(cx, cy, cz, x, y, z) < rr * rr).any();
}

// Each overlap test is `squaredGap(o, centre) < reachSquared(o, r)`: one
// gap serves queries of several radii about one centre.

template <typename V>
inline V squaredGap(const Sphere<V>& s, V x, V y, V z) {
  const V dx = s.x - x, dy = s.y - y, dz = s.z - z;
  return fma(dx, dx, fma(dy, dy, dz * dz));
}
template <typename V>
inline V reachSquared(const Sphere<V>& s, V r) {
  const V rr = s.r + r;
  return rr * rr;
}

// Squared distance from the centre to the capsule's segment.
template <typename V>
inline V squaredGap(const Capsule<V>& c, V x, V y, V z) {
  const V dx = x - c.x1, dy = y - c.y1, dz = z - c.z1;
  const V t = clamp(fma(dx, c.xv, fma(dy, c.yv, dz * c.zv)) * c.rdv, V::zero(), V::fill(1.0f));
  const V ex = fma(-t, c.xv, dx), ey = fma(-t, c.yv, dy), ez = fma(-t, c.zv, dz);
  return fma(ex, ex, fma(ey, ey, ez * ez));
}
template <typename V>
inline V reachSquared(const Capsule<V>& c, V r) {
  const V rr = c.r + r;
  return rr * rr;
}

// Squared distance from the centre to the box.
template <typename V>
inline V squaredGap(const Cuboid<V>& b, V x, V y, V z) {
  const V dx = x - b.x, dy = y - b.y, dz = z - b.z;
  const V a1 =
      max(abs(fma(dx, b.axis_1_x, fma(dy, b.axis_1_y, dz * b.axis_1_z))) - b.axis_1_r, V::zero());
  const V a2 =
      max(abs(fma(dx, b.axis_2_x, fma(dy, b.axis_2_y, dz * b.axis_2_z))) - b.axis_2_r, V::zero());
  const V a3 =
      max(abs(fma(dx, b.axis_3_x, fma(dy, b.axis_3_y, dz * b.axis_3_z))) - b.axis_3_r, V::zero());
  return fma(a1, a1, fma(a2, a2, a3 * a3));
}
template <typename V>
inline V reachSquared(const Cuboid<V>&, V r) {
  return r * r;
}

template <typename V>
inline V overlaps(const Sphere<V>& s, V x, V y, V z, V r) {
  return squaredGap(s, x, y, z) < reachSquared(s, r);
}
template <typename V>
inline V overlaps(const Capsule<V>& c, V x, V y, V z, V r) {
  return squaredGap(c, x, y, z) < reachSquared(c, r);
}
template <typename V>
inline V overlaps(const Cuboid<V>& b, V x, V y, V z, V r) {
  return squaredGap(b, x, y, z) < reachSquared(b, r);
}

}  // namespace vamp::collision
