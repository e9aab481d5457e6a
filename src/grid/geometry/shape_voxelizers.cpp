/*
 * Turns shape parameters into voxel centres: a mesh builder makes the surface, an optional pose
 * moves it, and VoxelizeMesh samples it on a lattice. The solid-shape overloads funnel into one
 * local voxelize, where a null pose or origin pointer stands for the missing argument. Planes call
 * VoxelizeMesh directly without filling, while the sphere list also removes overlap between
 * spheres and reports a volume. Results are appended to the caller's list, so existing entries
 * survive unless the sphere list's duplicate pass drops them.
 */
#include "grid/geometry/shape_voxelizers.h"

#include <utility>

#include "grid/geometry/shape_meshes.h"
#include "grid/geometry/voxelize_mesh.h"

namespace dova {
namespace geometry {
namespace {

// The tessellation is the same for every radius. The mesh vertices lie on the sphere and its flat
// faces inside it, so large spheres at fine resolutions show the facets. Changing these counts
// changes the resulting voxel sets.
constexpr int kSphereLongitudes = 7;
constexpr int kSphereRings = 8;
// Finer than the single-sphere mesh (92 vertices and 180 triangles against 58 and 112), so the
// same sphere can give different voxels through the two routes.
constexpr int kSphereListLongitudes = 9;
constexpr int kSphereListRings = 10;

// Works in place, rotating about the shape's own origin before translating. Indices stay valid
// because neither the number nor the order of vertices changes.
void applyPose(const Eigen::Isometry3d& pose, std::vector<Eigen::Vector3d>& vertices) {
  const Eigen::Matrix3d linear = pose.linear();
  const Eigen::Vector3d translation = pose.translation();
  for (auto& v : vertices) v = linear * v + translation;
}

// Starts with both lists empty, as the indexed builders need because they count indices from 0.
struct IndexedMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
};

IndexedMesh boxMesh(double size_x, double size_y, double size_z) {
  IndexedMesh mesh;
  CreateIndexedBoxMesh(size_x, size_y, size_z, mesh.vertices, mesh.indices);
  return mesh;
}

IndexedMesh sphereMesh(double radius) {
  IndexedMesh mesh;
  CreateIndexedSphereMesh(radius, kSphereLongitudes, kSphereRings, mesh.vertices, mesh.indices);
  return mesh;
}

IndexedMesh cylinderMesh(double radius, double height) {
  IndexedMesh mesh;
  CreateIndexedCylinderMesh(radius, height, mesh.vertices, mesh.indices);
  return mesh;
}

IndexedMesh coneMesh(double radius, double height) {
  IndexedMesh mesh;
  CreateIndexedConeMesh(radius, height, mesh.vertices, mesh.indices);
  return mesh;
}

// The four forms of every shape voxeliser: optionally posed, on the default
// lattice or on one through voxel_origin.
void voxelize(IndexedMesh mesh, const Eigen::Isometry3d* pose, double resolution,
              const Eigen::Vector3d* voxel_origin, std::vector<Eigen::Vector3d>& out, bool fill) {
  // mesh is a by-value parameter, so moving its vertices affects this call alone. The pose must
  // come before sampling, since the lattice stays fixed while the shape moves.
  if (pose) applyPose(*pose, mesh.vertices);
  // The choice shifts the centres by half a voxel for an origin at zero: at resolution 0.1 the
  // coordinate 0.12 falls in the voxel centred at 0.15 on the default lattice, but at 0.1 on the
  // anchored one.
  if (voxel_origin) {
    VoxelizeMesh(mesh.vertices, mesh.indices, resolution, *voxel_origin, out, fill);
  } else {
    VoxelizeMesh(mesh.vertices, mesh.indices, resolution, out, fill);
  }
}

}  // namespace

// Two null pointers: the box stays centred on the frame's origin and uses the default lattice.
void VoxelizeBox(double size_x, double size_y, double size_z, double resolution,
                 std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(boxMesh(size_x, size_y, size_z), nullptr, resolution, nullptr, out, fill);
}

// The address of pose is used during the call and not kept, so a temporary is fine.
void VoxelizeBox(double size_x, double size_y, double size_z, const Eigen::Isometry3d& pose,
                 double resolution, std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(boxMesh(size_x, size_y, size_z), &pose, resolution, nullptr, out, fill);
}

void VoxelizeBox(double size_x, double size_y, double size_z, double resolution,
                 const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                 bool fill) {
  voxelize(boxMesh(size_x, size_y, size_z), nullptr, resolution, &voxel_origin, out, fill);
}

// voxel_origin is given in the frame the pose maps into; it is not moved along with the box.
void VoxelizeBox(double size_x, double size_y, double size_z, const Eigen::Isometry3d& pose,
                 double resolution, const Eigen::Vector3d& voxel_origin,
                 std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(boxMesh(size_x, size_y, size_z), &pose, resolution, &voxel_origin, out, fill);
}

// Without fill this gives the shell of the faceted sphere; with fill, voxels whose centres lie
// inside it are added.
void VoxelizeSphere(double radius, double resolution, std::vector<Eigen::Vector3d>& out,
                    bool fill) {
  voxelize(sphereMesh(radius), nullptr, resolution, nullptr, out, fill);
}

// Even a pure rotation can change the result, because the mesh is a polyhedron and not an exact
// sphere.
void VoxelizeSphere(double radius, const Eigen::Isometry3d& pose, double resolution,
                    std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(sphereMesh(radius), &pose, resolution, nullptr, out, fill);
}

void VoxelizeSphere(double radius, double resolution, const Eigen::Vector3d& voxel_origin,
                    std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(sphereMesh(radius), nullptr, resolution, &voxel_origin, out, fill);
}

void VoxelizeSphere(double radius, const Eigen::Isometry3d& pose, double resolution,
                    const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                    bool fill) {
  voxelize(sphereMesh(radius), &pose, resolution, &voxel_origin, out, fill);
}

// The cylinder is centred on the origin, reaching from -height / 2 to height / 2, and has both
// caps, so fill finds a closed surface.
void VoxelizeCylinder(double radius, double height, double resolution,
                      std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(cylinderMesh(radius, height), nullptr, resolution, nullptr, out, fill);
}

void VoxelizeCylinder(double radius, double height, const Eigen::Isometry3d& pose,
                      double resolution, std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(cylinderMesh(radius, height), &pose, resolution, nullptr, out, fill);
}

void VoxelizeCylinder(double radius, double height, double resolution,
                      const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                      bool fill) {
  voxelize(cylinderMesh(radius, height), nullptr, resolution, &voxel_origin, out, fill);
}

void VoxelizeCylinder(double radius, double height, const Eigen::Isometry3d& pose,
                      double resolution, const Eigen::Vector3d& voxel_origin,
                      std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(cylinderMesh(radius, height), &pose, resolution, &voxel_origin, out, fill);
}

// The frame's origin is halfway up the axis, not at the base or the apex, so a pose places that
// midpoint.
void VoxelizeCone(double radius, double height, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(coneMesh(radius, height), nullptr, resolution, nullptr, out, fill);
}

void VoxelizeCone(double radius, double height, const Eigen::Isometry3d& pose, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill) {
  voxelize(coneMesh(radius, height), &pose, resolution, nullptr, out, fill);
}

void VoxelizeCone(double radius, double height, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill) {
  voxelize(coneMesh(radius, height), nullptr, resolution, &voxel_origin, out, fill);
}

void VoxelizeCone(double radius, double height, const Eigen::Isometry3d& pose, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill) {
  voxelize(coneMesh(radius, height), &pose, resolution, &voxel_origin, out, fill);
}

// The section is an open sheet with no inside, hence fill is false. A plane that touches the box
// in one or two points yields vertices but no triangle, and so adds no voxel.
void VoxelizePlane(double a, double b, double c, double d, const Eigen::Vector3d& min_corner,
                   const Eigen::Vector3d& max_corner, double resolution,
                   std::vector<Eigen::Vector3d>& out) {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
  CreateIndexedPlaneMesh(a, b, c, d, min_corner, max_corner, vertices, indices);
  VoxelizeMesh(vertices, indices, resolution, out, false);
}

void VoxelizePlane(double a, double b, double c, double d, const Eigen::Vector3d& min_corner,
                   const Eigen::Vector3d& max_corner, double resolution,
                   const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out) {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<unsigned int> indices;
  // Both lists are fresh here, so the fan's indices match its vertices; the plane is clipped in
  // the frame that voxel_origin uses.
  CreateIndexedPlaneMesh(a, b, c, d, min_corner, max_corner, vertices, indices);
  VoxelizeMesh(vertices, indices, resolution, voxel_origin, out, false);
}

void VoxelizeSphereList(const std::vector<double>& radii,
                        const std::vector<Eigen::Isometry3d>& poses, double resolution,
                        std::vector<Eigen::Vector3d>& out, double& volume, bool remove_duplicates,
                        bool fill) {
  // Returns before volume is written, so the caller's old value stays in it.
  if (radii.size() != poses.size()) return;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    // New lists for each sphere, because the builder's indices restart at 0 every time.
    std::vector<Eigen::Vector3d> vertices;
    std::vector<unsigned int> indices;
    CreateIndexedSphereMesh(radii[i], kSphereListLongitudes, kSphereListRings, vertices, indices);
    applyPose(poses[i], vertices);
    std::vector<Eigen::Vector3d> voxels;
    // If this throws for one sphere, out already holds the voxels of the spheres before it, and
    // volume is not updated.
    VoxelizeMesh(vertices, indices, resolution, voxels, fill);
    out.insert(out.end(), voxels.begin(), voxels.end());
  }

  // Squared half-voxel distance. At resolution 0.1 it is 0.0025: neighbouring centres, 0.01 apart
  // when squared, stay distinct, while the same voxel reached from two spheres counts as a repeat.
  const double min_sqrd = resolution * resolution * 0.25;
  // Counts entries that were in out before the call too, so they take part in the comparison and
  // in the volume.
  std::size_t n = out.size();
  // Keeps out[0..n) as the candidates and moves repeats behind n. Each kept entry is compared with
  // all later candidates, so the time grows with the square of the voxel count.
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t k = j + 1;
    while (k < n) {
      if ((out[k] - out[j]).squaredNorm() < min_sqrd) {
        // k stays put because the entry swapped in has not been compared yet. For A, A, B, C the
        // first swap gives A, C, B, A with n = 3, so distinct entries can change order.
        std::swap(out[k], out[n - 1]);
        --n;
      } else {
        ++k;
      }
    }
  }
  // Uses the distinct count even when the repeats stay in out: 8 distinct voxels at resolution 0.1
  // give 0.008.
  volume = resolution * (resolution * (resolution * static_cast<double>(n)));
  if (remove_duplicates) out.resize(n);
}

void VoxelizeSphereListQAD(const std::vector<double>&, const std::vector<Eigen::Isometry3d>&,
                           double, std::vector<Eigen::Vector3d>&, double&, bool, bool) {}

}  // namespace geometry
}  // namespace dova
