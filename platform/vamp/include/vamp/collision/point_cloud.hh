/*
 * The constructor checks its input and builds the tree once; after that it is held as const, so
 * queries only read it. Both collides overloads add the point radius to the query radius and
 * compare squared distances strictly, so exact touching is no hit. The lane version first rejects
 * spheres against the root box, then walks the tree separately for each lane left. Leaves refer to
 * contiguous ranges of xs, ys and zs, which are filled only after splitting has put the points in
 * their final order.
 */
#pragma once

// Static point cloud answering "is any point within r + point radius of this
// centre?" through a balanced kd-tree with a bounding box per node. The tree
// is shared between copies, so converting an environment does not copy it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vamp/vector/float_vector.hh"

namespace vamp::collision {

class PointCloud {
 public:
  using Point = std::array<float, 3>;

  // Queries are made with sphere radii in [min_radius, max_radius]; every
  // point is itself a sphere of point_radius.
  PointCloud(std::vector<Point> points, float min_radius, float max_radius, float point_radius)
      : min_radius_(min_radius), max_radius_(max_radius), point_radius_(point_radius) {
    // The negated comparisons here and below also reject NaN, which would pass a plain `<` or `>`
    // check.
    if (!(point_radius >= 0.0f))
      throw std::invalid_argument("PointCloud: point radius must be non-negative, got " +
                                  std::to_string(point_radius));
    if (!(min_radius <= max_radius))
      throw std::invalid_argument("PointCloud: minimum radius " + std::to_string(min_radius) +
                                  " exceeds maximum radius " + std::to_string(max_radius));
    // A NaN coordinate would break the strict ordering that nth_element needs.
    for (const auto& p : points)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        throw std::invalid_argument("PointCloud: point coordinates must be finite");
    auto tree = std::make_shared<Tree>();
    tree->build(std::move(points));
    // A nearest point at 0.5 with radius 0.02 gives 0.48. The value is negative when the origin
    // lies inside a point's sphere, and +infinity for an empty cloud.
    min_distance = tree->min_norm - point_radius;
    tree_ = std::move(tree);
  }

  std::string name;
  // NearObstacles leaves its loop at the first cloud whose value exceeds the reach, so a list of
  // clouds has to be sorted by it.
  float min_distance = 0.0f;

  std::size_t size() const { return tree_->xs.size(); }
  float minRadius() const { return min_radius_; }
  float maxRadius() const { return max_radius_; }
  float pointRadius() const { return point_radius_; }

  bool collides(float x, float y, float z, float r) const {
    const float rr = r + point_radius_;
    return tree_->anyWithin(x, y, z, rr * rr);
  }

  // Lane mask of the query spheres that touch a point. One box test for all
  // lanes first: most robot spheres are nowhere near the cloud.
  template <std::size_t N>
  FloatVector<N> collides(FloatVector<N> x, FloatVector<N> y, FloatVector<N> z,
                          FloatVector<N> r) const {
    using V = FloatVector<N>;
    const Tree& t = *tree_;
    // nodes[0] exists only when the cloud has points.
    if (t.nodes.empty()) return V::zero();
    const auto& root = t.nodes[0];
    const V rr = r + V::fill(point_radius_);
    const V ex = max(max(V::fill(root.lo[0]) - x, x - V::fill(root.hi[0])), V::zero());
    const V ey = max(max(V::fill(root.lo[1]) - y, y - V::fill(root.hi[1])), V::zero());
    const V ez = max(max(V::fill(root.lo[2]) - z, z - V::fill(root.hi[2])), V::zero());
    const unsigned near = (fma(ex, ex, fma(ey, ey, ez * ez)) < rr * rr).bits();
    if (near == 0) return V::zero();
    float xs[N], ys[N], zs[N], rs[N], out[N];
    x.store(xs);
    y.store(ys);
    z.store(zs);
    rr.store(rs);
    const float set = FloatVector<1>::Ops::maskOf(true);
    for (std::size_t i = 0; i < N; ++i)
      out[i] = ((near >> i) & 1u) && t.anyWithin(xs[i], ys[i], zs[i], rs[i] * rs[i]) ? set : 0.0f;
    return V::load(out);
  }

 private:
  struct Node {
    float lo[3], hi[3];
    std::uint32_t begin, end;   // point range
    std::uint32_t left, right;  // children; 0 for a leaf (the root is never a child)
  };

  struct Tree {
    std::vector<float> xs, ys, zs;
    std::vector<Node> nodes;
    float min_norm = 0.0f;

    static constexpr std::uint32_t leaf_size = 8;

    void build(std::vector<Point> points) {
      min_norm = INFINITY;
      for (const auto& p : points)
        min_norm = std::min(min_norm, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
      if (points.empty()) return;
      nodes.reserve(2 * points.size() / leaf_size + 2);
      split(points, 0, static_cast<std::uint32_t>(points.size()));
      xs.resize(points.size());
      ys.resize(points.size());
      zs.resize(points.size());
      for (std::size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i][0];
        ys[i] = points[i][1];
        zs[i] = points[i][2];
      }
    }

    std::uint32_t split(std::vector<Point>& pts, std::uint32_t begin, std::uint32_t end) {
      const auto index = static_cast<std::uint32_t>(nodes.size());
      // The slot is taken before the children's, which keeps the root at 0. The node is filled in
      // a local and stored by index at the end, since the recursive push_back may reallocate
      // nodes.
      nodes.push_back({});
      Node node{};
      for (int k = 0; k < 3; ++k) {
        node.lo[k] = INFINITY;
        node.hi[k] = -INFINITY;
      }
      for (std::uint32_t i = begin; i < end; ++i)
        for (int k = 0; k < 3; ++k) {
          node.lo[k] = std::min(node.lo[k], pts[i][k]);
          node.hi[k] = std::max(node.hi[k], pts[i][k]);
        }
      node.begin = begin;
      node.end = end;
      node.left = node.right = 0;
      if (end - begin > leaf_size) {
        int axis = 0;
        for (int k = 1; k < 3; ++k)
          if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
        // Halving by count rather than by position leaves neither side empty, even when all points
        // coincide: 20 points become 10 and 10, then 5 and 5, which are leaves.
        const std::uint32_t mid = begin + (end - begin) / 2;
        // Points are reordered only within [begin, end), so the ranges already given to other
        // nodes keep their points.
        std::nth_element(pts.begin() + begin, pts.begin() + mid, pts.begin() + end,
                         [axis](const Point& a, const Point& b) { return a[axis] < b[axis]; });
        node.left = split(pts, begin, mid);
        node.right = split(pts, mid, end);
      }
      nodes[index] = node;
      return index;
    }

    bool anyWithin(float x, float y, float z, float rr2) const {
      if (nodes.empty()) return false;
      // Each level leaves at most one more node pending, and halving a 32-bit count down to 8
      // takes about 29 levels, so 96 entries suffice.
      std::uint32_t stack[96];
      int top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const Node& n = nodes[stack[--top]];
        // Distance outside the box along each axis, zero between lo and hi: with lo 1, hi 2 and x
        // 0.5, ex is 0.5.
        const float ex = std::max(std::max(n.lo[0] - x, x - n.hi[0]), 0.0f);
        const float ey = std::max(std::max(n.lo[1] - y, y - n.hi[1]), 0.0f);
        const float ez = std::max(std::max(n.lo[2] - z, z - n.hi[2]), 0.0f);
        // `>=` matches the strict `<` at the points: a box exactly at the reach cannot hold a hit.
        if (ex * ex + ey * ey + ez * ez >= rr2) continue;
        if (n.left == 0) {
          for (std::uint32_t i = n.begin; i < n.end; ++i) {
            const float dx = xs[i] - x, dy = ys[i] - y, dz = zs[i] - z;
            if (dx * dx + dy * dy + dz * dz < rr2) return true;
          }
        } else {
          // The left child is pushed last and so visited first; the order affects only how soon a
          // hit is found.
          stack[top++] = n.right;
          stack[top++] = n.left;
        }
      }
      return false;
    }
  };

  float min_radius_, max_radius_, point_radius_;
  std::shared_ptr<const Tree> tree_;
};

}  // namespace vamp::collision
