/*
 * Converts a triangle mesh into the centres of the voxels its surface meets, optionally with the
 * voxels inside. The public overloads apply a pose if given, choose a lattice and call voxelize,
 * which validates the input, sizes a dense block from the bounding box, marks it and appends the
 * marked centres. Rasterizer marks the surface and fillInside the interior; both only set bytes,
 * and the fill works from the triangles, not from the surface marks. One Lattice serves every
 * step, which keeps triangle indices inside the block.
 */
#include "grid/geometry/voxelize_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/console.h"
#include "grid/geometry/shape_meshes.h"

namespace dova {
namespace geometry {
namespace {

// Half the space diagonal of a unit cube, sqrt(3) / 2: scaled by the resolution, it is the
// distance from a voxel's centre to its corners.
constexpr double kHalfDiagonal = 0.8660254037844386;
// Slightly more than 1 / sqrt(3), the component of a unit vector towards a cube corner. The excess
// keeps a surface lying exactly on a voxel face within the slab test.
constexpr double kSlabFactor = 0.5774;

// Stream formatting switches to exponents for very small or large values, where std::to_string
// would print 1e-9 as 0.000000.
std::string formatNumber(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string formatVector(const Eigen::Vector3d& v) {
  return "(" + formatNumber(v.x()) + ", " + formatNumber(v.y()) + ", " + formatNumber(v.z()) + ")";
}

// Maps coordinates to voxel indices and back. On the default lattice voxel i spans i * resolution
// to (i + 1) * resolution; on the anchored one it is centred on origin + i * resolution. The
// resolution must be validated before indexOf divides by it.
struct Lattice {
  bool origin_anchored;
  double resolution;
  Eigen::Vector3d origin;

  // Returns double so that a huge extent can be measured before any conversion to an integer. At
  // resolution 0.5 the value 0.8 gives index 1 (centre 0.75) by default and index 2 (centre 1.0)
  // with a zero anchor. floor also keeps negatives consistent: -0.1 gives -1 by default, not 0.
  double indexOf(double v, int axis) const {
    return origin_anchored ? std::floor((v - origin[axis]) / resolution + 0.5)
                           : std::floor(v / resolution);
  }
  double centre(std::int64_t i, int axis) const {
    return origin_anchored ? i * resolution + origin[axis] : i * resolution + resolution * 0.5;
  }
};

// Dense byte per voxel over the mesh's bounding box, z fastest.
struct VoxelBlock {
  // lo and hi are both inclusive, so n = hi - lo + 1 and a flat mesh still has one layer.
  std::int64_t lo[3];
  std::int64_t hi[3];
  std::int64_t n[3];
  // Bytes, not vector<bool>, because the code takes plain references and pointers to single
  // voxels.
  std::vector<std::uint8_t> voxels;

  // Takes lattice indices, not offsets, and needs them within lo and hi. For lo = 0 and n = (2, 3,
  // 4), voxel (1, 2, 3) maps to (1 * 3 + 2) * 4 + 3 = 23, the last of 24. Voxels of one column are
  // adjacent, which fillInside uses.
  std::size_t flat(std::int64_t i, std::int64_t j, std::int64_t k) const {
    return static_cast<std::size_t>(((i - lo[0]) * n[1] + (j - lo[1])) * n[2] + (k - lo[2]));
  }
};

// Keeps references to the lattice and block, so both must outlive it.
class Rasterizer {
 public:
  Rasterizer(const Lattice& lattice, VoxelBlock& block) : lattice_(lattice), block_(block) {}

  // Marks a voxel when its centre is within half a voxel diagonal of a corner or edge, or lies
  // over the triangle's interior within a thin slab around its plane. The three tests complement
  // each other at the borders, so dropping one can leave gaps.
  void rasterizeTriangle(const Eigen::Vector3d& P, const Eigen::Vector3d& Q,
                         const Eigen::Vector3d& R) {
    const Eigen::Vector3d cross = (Q - P).cross(R - P);
    // A triangle with no area has no normal to normalise. Repeated or collinear corners, which a
    // plane section can produce, end here.
    if (cross.squaredNorm() == 0.0) return;
    const Eigen::Vector3d n = cross.normalized();
    const Eigen::Vector3d pq = Q - P, qr = R - Q, rp = P - R;
    // In-plane edge normals that point into the triangle. For (0,0,0), (1,0,0), (0,1,0), n is +z
    // and m_pq is +y, towards R. Reversed winding flips both n and the edges, so they still point
    // inward.
    const Eigen::Vector3d m_pq = n.cross(pq).normalized();
    const Eigen::Vector3d m_qr = n.cross(qr).normalized();
    const Eigen::Vector3d m_rp = n.cross(rp).normalized();
    const double rc = lattice_.resolution * kHalfDiagonal;
    const double rc_sqrd = rc * rc;
    // Finds the cube corner direction that reaches farthest along n, which amounts to kSlabFactor
    // * (|n.x| + |n.y| + |n.z|).
    double widest = -std::numeric_limits<double>::infinity();
    for (double sx : {-kSlabFactor, kSlabFactor}) {
      for (double sy : {-kSlabFactor, kSlabFactor}) {
        for (double sz : {-kSlabFactor, kSlabFactor}) {
          widest = std::max(widest, n.x() * sx + n.y() * sy + n.z() * sz);
        }
      }
    }
    // Half the voxel's extent along the normal. For n = (0, 0, 1) it is about 0.50004 voxels; for
    // a normal along the cube diagonal it grows to about 0.866.
    const double t = rc * widest;

    std::int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // Limits the search to the triangle's own index box. It lies inside the block because the
      // block's bounds come from the same indexOf over all vertices.
      lo[a] = static_cast<std::int64_t>(lattice_.indexOf(std::min({P[a], Q[a], R[a]}), a));
      hi[a] = static_cast<std::int64_t>(lattice_.indexOf(std::max({P[a], Q[a], R[a]}), a));
    }

    auto nearEdge = [rc_sqrd](const Eigen::Vector3d& s, const Eigen::Vector3d& e,
                              const Eigen::Vector3d& c) {
      const Eigen::Vector3d se = e - s;
      const Eigen::Vector3d sc = c - s;
      const double proj = se.dot(sc);
      const double len_sqrd = se.squaredNorm();
      // Centres that project past either end are left to the corner tests. len_sqrd is not zero
      // here, since triangles without area have already returned.
      if (proj < 0.0 || proj > len_sqrd) return false;
      return sc.squaredNorm() - proj * proj / len_sqrd <= rc_sqrd;
    };

    for (std::int64_t i = lo[0]; i <= hi[0]; ++i) {
      const double cx = lattice_.centre(i, 0);
      for (std::int64_t j = lo[1]; j <= hi[1]; ++j) {
        const double cy = lattice_.centre(j, 1);
        for (std::int64_t k = lo[2]; k <= hi[2]; ++k) {
          std::uint8_t& voxel = block_.voxels[block_.flat(i, j, k)];
          // Neighbouring triangles share voxels along their edges; one that is already marked
          // needs no further distance tests.
          if (voxel) continue;
          const Eigen::Vector3d c(cx, cy, lattice_.centre(k, 2));
          const bool hit = (c - P).squaredNorm() <= rc_sqrd || (c - Q).squaredNorm() <= rc_sqrd ||
                           (c - R).squaredNorm() <= rc_sqrd || nearEdge(P, Q, c) ||
                           nearEdge(Q, R, c) || nearEdge(R, P, c) ||
                           inSlabAndPrism(c, P, Q, R, n, m_pq, m_qr, m_rp, t);
          if (hit) voxel = 1;
        }
      }
    }
  }

 private:
  static bool inSlabAndPrism(const Eigen::Vector3d& c, const Eigen::Vector3d& P,
                             const Eigen::Vector3d& Q, const Eigen::Vector3d& R,
                             const Eigen::Vector3d& n, const Eigen::Vector3d& m_pq,
                             const Eigen::Vector3d& m_qr, const Eigen::Vector3d& m_rp, double t) {
    // Signed distance from the plane. The side tests are strict, so a centre exactly over an edge
    // depends on nearEdge.
    const double s = n.dot(c - P);
    return -t <= s && s <= t && m_pq.dot(c - P) > 0.0 && m_qr.dot(c - Q) > 0.0 &&
           m_rp.dot(c - R) > 0.0;
  }

  const Lattice& lattice_;
  VoxelBlock& block_;
};

// Fills the inside of closed surfaces: each column's centre line is cut with
// every triangle, and the voxels between the 1st and 2nd, 3rd and 4th, ...
// crossing are set. Runs of surface voxels cannot tell two thin boards from
// the two faces of one solid, crossings can. A column with an odd number of
// crossings leaves a surface that is not closed along it and is not filled.
void fillInside(const std::vector<Eigen::Vector3d>& vertices,
                const std::vector<unsigned int>& indices, const Lattice& lattice,
                VoxelBlock& block) {
  // The line is moved off the lattice by a fraction of a voxel far below
  // any output effect, so it never runs exactly through an edge or vertex
  // that lies on voxel centres (axis-aligned boxes do), where crossings
  // would count twice or not at all.
  const double dx = lattice.resolution * 1.23456789e-6;
  // Differs from dx so that the shift also leaves 45-degree edges, such as the diagonal of a
  // square box face; equal shifts would slide along them.
  const double dy = lattice.resolution * 2.71828183e-6;
  // One list of crossing heights per (x, y) column, indexed from the block's corner.
  std::vector<std::vector<double>> crossings(static_cast<std::size_t>(block.n[0] * block.n[1]));
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Eigen::Vector3d& P = vertices[indices[t]];
    const Eigen::Vector3d& Q = vertices[indices[t + 1]];
    const Eigen::Vector3d& R = vertices[indices[t + 2]];
    const Eigen::Vector3d n = (Q - P).cross(R - P);
    if (n.z() == 0.0) continue;  // parallel to the columns
    std::int64_t lo[2], hi[2];
    // Widened by one voxel to allow for the shifted line and rounding, then clipped to the block
    // so the column index stays valid. Extra columns cost a test and no more, as the inside check
    // decides.
    for (int a = 0; a < 2; ++a) {
      lo[a] =
          std::max(block.lo[a],
                   static_cast<std::int64_t>(lattice.indexOf(std::min({P[a], Q[a], R[a]}), a)) - 1);
      hi[a] =
          std::min(block.hi[a],
                   static_cast<std::int64_t>(lattice.indexOf(std::max({P[a], Q[a], R[a]}), a)) + 1);
    }
    for (std::int64_t i = lo[0]; i <= hi[0]; ++i) {
      const double x = lattice.centre(i, 0) + dx;
      for (std::int64_t j = lo[1]; j <= hi[1]; ++j) {
        const double y = lattice.centre(j, 1) + dy;
        // Twice the signed area of a, b and the line's (x, y); the sign tells which side of the
        // edge it is on. Three equal signs mean inside, and accepting both signs makes the fill
        // independent of triangle winding.
        const auto edge = [x, y](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
          return (b.x() - a.x()) * (y - a.y()) - (b.y() - a.y()) * (x - a.x());
        };
        const double e0 = edge(P, Q), e1 = edge(Q, R), e2 = edge(R, P);
        const bool inside = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
        if (!inside) continue;
        // Solves the plane equation for z. n need not have unit length, because its scale cancels
        // in the division.
        const double z = P.z() - (n.x() * (x - P.x()) + n.y() * (y - P.y())) / n.z();
        crossings[static_cast<std::size_t>((i - block.lo[0]) * block.n[1] + (j - block.lo[1]))]
            .push_back(z);
      }
    }
  }
  for (std::int64_t i = 0; i < block.n[0]; ++i) {
    for (std::int64_t j = 0; j < block.n[1]; ++j) {
      auto& zs = crossings[static_cast<std::size_t>(i * block.n[1] + j)];
      // Sorting makes consecutive pairs the entry and exit of one solid stretch. Two stacked
      // boards give four crossings: pairs 0-1 and 2-3 are filled and the gap between them stays
      // empty.
      if (zs.empty() || zs.size() % 2 != 0) continue;
      std::sort(zs.begin(), zs.end());
      std::uint8_t* column =
          &block.voxels[block.flat(i + block.lo[0], j + block.lo[1], block.lo[2])];
      for (std::size_t c = 0; c + 1 < zs.size(); c += 2) {
        for (std::int64_t k = 0; k < block.n[2]; ++k) {
          const double z = lattice.centre(k + block.lo[2], 2);
          // A voxel is filled when its centre is between the crossings. With crossings 0.12 and
          // 0.48 on the default lattice at resolution 0.1, the centres 0.15, 0.25, 0.35 and 0.45
          // are set.
          if (z >= zs[c] && z <= zs[c + 1]) column[k] = 1;
        }
      }
    }
  }
}

// Shared body of the public overloads. Validation is finished before the first centre is appended,
// so a rejected mesh leaves out as it was. Index values are used without a range check and must be
// below vertices.size().
void voxelize(const std::vector<Eigen::Vector3d>& vertices,
              const std::vector<unsigned int>& indices, const Lattice& lattice,
              std::vector<Eigen::Vector3d>& out, bool fill) {
  const char* kAabbFailure = "Failed to compute AABB of mesh vertices";
  // A malformed index list is logged, not thrown, and is reported ahead of any other problem.
  if (indices.size() % 3 != 0) {
    qel::console::info() << "Incorrect indexed triangles format";
    return;
  }
  Eigen::Vector3d min, max;
  if (!ComputeAxisAlignedBoundingBox(vertices, min, max)) {
    // The two lattices report an empty vertex list differently: an exception on the default one, a
    // console message on the anchored one.
    if (!lattice.origin_anchored) throw std::runtime_error(kAabbFailure);
    qel::console::info() << kAabbFailure;
    return;
  }

  const std::string op = "VoxelizeMesh: ";
  const double res = lattice.resolution;
  // Must come before the first indexOf, which divides by the resolution. The negated form also
  // catches NaN.
  if (!(std::isfinite(res) && res > 0.0)) {
    throw std::invalid_argument(op + "resolution must be positive and finite, got " +
                                formatNumber(res));
  }
  if (lattice.origin_anchored && !lattice.origin.allFinite()) {
    throw std::invalid_argument(op + "voxel_origin must be finite, got " +
                                formatVector(lattice.origin));
  }
  // Checks each vertex, used by a triangle or not, because all of them shape the bounding box; it
  // also lets the message name the culprit.
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    if (!vertices[v].allFinite()) {
      throw std::invalid_argument(op + "vertex " + std::to_string(v) +
                                  " is not finite: " + formatVector(vertices[v]));
    }
  }
  // The block is dense over the bounding box; refuse boxes that would
  // exhaust memory instead of allocating them.
  double lo[3], hi[3], total = 1.0;
  // Multiplied in double, since the product can exceed 64-bit integers: 1e7 voxels per axis make
  // 1e21. The + 1 counts both end voxels.
  for (int a = 0; a < 3; ++a) {
    lo[a] = lattice.indexOf(min[a], a);
    hi[a] = lattice.indexOf(max[a], a);
    total *= hi[a] - lo[a] + 1.0;
  }
  // Negated so that a NaN total is refused as well.
  if (!(total <= static_cast<double>(kMaxVoxelBlockVoxels))) {
    throw std::invalid_argument(
        op + "the mesh's bounding box " + formatVector(min) + " to " + formatVector(max) +
        " spans " + formatNumber(hi[0] - lo[0] + 1.0) + " x " + formatNumber(hi[1] - lo[1] + 1.0) +
        " x " + formatNumber(hi[2] - lo[2] + 1.0) + " voxels at resolution " + formatNumber(res) +
        ", more than the limit of " + std::to_string(kMaxVoxelBlockVoxels) + " voxels");
  }

  VoxelBlock block;
  for (int a = 0; a < 3; ++a) {
    block.lo[a] = static_cast<std::int64_t>(lo[a]);
    block.hi[a] = static_cast<std::int64_t>(hi[a]);
    block.n[a] = block.hi[a] - block.lo[a] + 1;
  }
  // Starts all voxels cleared; later steps set bytes and do not reset them.
  block.voxels.assign(static_cast<std::size_t>(block.n[0] * block.n[1] * block.n[2]), 0);

  Rasterizer rasterizer(lattice, block);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    rasterizer.rasterizeTriangle(vertices[indices[t]], vertices[indices[t + 1]],
                                 vertices[indices[t + 2]]);
  }
  if (fill) fillInside(vertices, indices, lattice, block);

  // Emits x slowest and z fastest, so the order depends on the marked voxels and not on the
  // triangle order. Each voxel appears at most once per call, though out may already hold the same
  // centre.
  for (std::int64_t i = block.lo[0]; i <= block.hi[0]; ++i) {
    const double cx = lattice.centre(i, 0);
    for (std::int64_t j = block.lo[1]; j <= block.hi[1]; ++j) {
      const double cy = lattice.centre(j, 1);
      for (std::int64_t k = block.lo[2]; k <= block.hi[2]; ++k) {
        if (block.voxels[block.flat(i, j, k)]) out.emplace_back(cx, cy, lattice.centre(k, 2));
      }
    }
  }
}

// Returns a moved copy because the caller's vertices are const; the original index list still fits
// it, as the order is kept.
std::vector<Eigen::Vector3d> transformed(const std::vector<Eigen::Vector3d>& vertices,
                                         const Eigen::Isometry3d& pose) {
  std::vector<Eigen::Vector3d> moved;
  moved.reserve(vertices.size());
  const Eigen::Matrix3d linear = pose.linear();
  const Eigen::Vector3d translation = pose.translation();
  for (const auto& v : vertices) moved.push_back(linear * v + translation);
  return moved;
}

}  // namespace

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill) {
  // The zero origin is a filler: with origin_anchored false neither indexOf nor centre reads it.
  voxelize(vertices, indices, Lattice{false, resolution, Eigen::Vector3d::Zero()}, out, fill);
}

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill) {
  // Voxel centres fall on voxel_origin plus whole multiples of the resolution, so calls that share
  // an origin and resolution produce matching lattices.
  voxelize(vertices, indices, Lattice{true, resolution, voxel_origin}, out, fill);
}

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, const Eigen::Isometry3d& pose,
                  double resolution, std::vector<Eigen::Vector3d>& out, bool fill) {
  // The temporary vertex list lives until the inner call returns. Sampling happens after the move,
  // so the voxels stay aligned with the target frame's axes and do not turn with the pose.
  VoxelizeMesh(transformed(vertices, pose), indices, resolution, out, fill);
}

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, const Eigen::Isometry3d& pose,
                  double resolution, const Eigen::Vector3d& voxel_origin,
                  std::vector<Eigen::Vector3d>& out, bool fill) {
  // voxel_origin is passed on unmoved, so it belongs to the frame the pose maps into.
  VoxelizeMesh(transformed(vertices, pose), indices, resolution, voxel_origin, out, fill);
}

}  // namespace geometry
}  // namespace dova
