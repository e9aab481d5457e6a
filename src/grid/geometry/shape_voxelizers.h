#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

// Voxelisers of primitive shapes: each builds the shape's mesh in its own
// frame, moves it by the pose when one is given and hands it to VoxelizeMesh
// (world-anchored lattice without voxel_origin, origin-anchored with it).
// Centres are appended to out; errors are those of VoxelizeMesh.
namespace dova {
namespace geometry {

// Box mesh (CreateIndexedBoxMesh).
void VoxelizeBox(double size_x, double size_y, double size_z, double resolution,
                 std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeBox(double size_x, double size_y, double size_z, const Eigen::Isometry3d& pose,
                 double resolution, std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeBox(double size_x, double size_y, double size_z, double resolution,
                 const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeBox(double size_x, double size_y, double size_z, const Eigen::Isometry3d& pose,
                 double resolution, const Eigen::Vector3d& voxel_origin,
                 std::vector<Eigen::Vector3d>& out, bool fill);

// Sphere mesh with 7 longitudes and 8 rings.
void VoxelizeSphere(double radius, double resolution, std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeSphere(double radius, const Eigen::Isometry3d& pose, double resolution,
                    std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeSphere(double radius, double resolution, const Eigen::Vector3d& voxel_origin,
                    std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeSphere(double radius, const Eigen::Isometry3d& pose, double resolution,
                    const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                    bool fill);

// Cylinder mesh along z.
void VoxelizeCylinder(double radius, double height, double resolution,
                      std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeCylinder(double radius, double height, const Eigen::Isometry3d& pose,
                      double resolution, std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeCylinder(double radius, double height, double resolution,
                      const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                      bool fill);
void VoxelizeCylinder(double radius, double height, const Eigen::Isometry3d& pose,
                      double resolution, const Eigen::Vector3d& voxel_origin,
                      std::vector<Eigen::Vector3d>& out, bool fill);

// Cone mesh along z, apex at +height/2.
void VoxelizeCone(double radius, double height, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeCone(double radius, double height, const Eigen::Isometry3d& pose, double resolution,
                  std::vector<Eigen::Vector3d>& out, bool fill);
void VoxelizeCone(double radius, double height, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill);
void VoxelizeCone(double radius, double height, const Eigen::Isometry3d& pose, double resolution,
                  const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out,
                  bool fill);
// Piece of the plane a x + b y + c z + d = 0 inside the box; surface only.
// A plane that misses the box has no vertex: the world-anchored form throws
// std::runtime_error, the origin-anchored one prints the AABB failure.
void VoxelizePlane(double a, double b, double c, double d, const Eigen::Vector3d& min_corner,
                   const Eigen::Vector3d& max_corner, double resolution,
                   std::vector<Eigen::Vector3d>& out);
void VoxelizePlane(double a, double b, double c, double d, const Eigen::Vector3d& min_corner,
                   const Eigen::Vector3d& max_corner, double resolution,
                   const Eigen::Vector3d& voxel_origin, std::vector<Eigen::Vector3d>& out);

// Voxelises each posed sphere (9 longitudes, 10 rings, world-anchored) into
// out, then moves near-duplicates (closer than resolution / 2) of the whole
// of out behind the distinct entries, keeping first occurrences; volume =
// distinct entries x resolution^3. With remove_duplicates the duplicates are
// dropped. Lists of different lengths change nothing.
void VoxelizeSphereList(const std::vector<double>& radii,
                        const std::vector<Eigen::Isometry3d>& poses, double resolution,
                        std::vector<Eigen::Vector3d>& out, double& volume, bool remove_duplicates,
                        bool fill);

// Placeholder of a quick approximate sphere voxeliser: changes nothing.
void VoxelizeSphereListQAD(const std::vector<double>& radii,
                           const std::vector<Eigen::Isometry3d>& poses, double resolution,
                           std::vector<Eigen::Vector3d>& out, double& volume,
                           bool remove_duplicates, bool fill);

}  // namespace geometry
}  // namespace dova
