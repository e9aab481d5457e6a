#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

// Surface voxelisation of indexed triangle meshes (26-separating: a voxel is
// set when its centre lies near a vertex, near an edge, or inside the
// triangle's prism within a slab around its plane), with an optional fill
// of the inside of closed surfaces (between pairs of crossings of each z
// column's centre line). Centres are appended to out.
//
// Two lattices: without voxel_origin, voxel i covers [i r, (i + 1) r) and
// its centre is i r + r / 2; with voxel_origin o, the centres are o + i r.
//
// An index count that is not a multiple of 3 prints "Incorrect indexed
// triangles format" and appends nothing. An empty vertex list throws
// std::runtime_error (world-anchored) or prints "Failed to compute AABB of
// mesh vertices" (origin-anchored). A resolution that is not positive and
// finite, a non-finite vertex or voxel origin, or a bounding box of more than
// kMaxVoxelBlockVoxels voxels throws std::invalid_argument.
namespace dova {
namespace geometry {

// 128 MiB of voxel bytes: several times the cell count of any distance map
// that fits in memory, so only meshes far larger than the grid reach it.
constexpr std::size_t kMaxVoxelBlockVoxels = std::size_t(1) << 27;

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill);

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill);

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, const Eigen::Isometry3d& pose,
                  double resolution, std::vector<Eigen::Vector3d>& out, bool fill);

void VoxelizeMesh(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<unsigned int>& indices, const Eigen::Isometry3d& pose,
                  double resolution, const Eigen::Vector3d& voxel_origin,
                  std::vector<Eigen::Vector3d>& out, bool fill);

}  // namespace geometry
}  // namespace dova
