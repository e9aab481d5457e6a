#pragma once

#include <vector>

#include <Eigen/Core>

// Triangle meshes of primitive shapes in their own frame. Vertex and triangle
// orders are fixed: the voxel sets built from these meshes depend on them.
// The indexed builders append to the given lists with indices counted from 0,
// so they describe a mesh only when both lists start empty.
namespace dova {
namespace geometry {

// 8 vertices (bit 0 of the index selects +x, bit 1 +y, bit 2 +z), 12 triangles.
void CreateIndexedBoxMesh(double size_x, double size_y, double size_z,
                          std::vector<Eigen::Vector3d>& vertices,
                          std::vector<unsigned int>& indices);

// Poles on z: longitudes * rings + 2 vertices, 2 * longitudes * rings triangles.
void CreateIndexedSphereMesh(double radius, int longitudes, int rings,
                             std::vector<Eigen::Vector3d>& vertices,
                             std::vector<unsigned int>& indices);

// Axis z, 16 segments: 34 vertices, 64 triangles.
void CreateIndexedCylinderMesh(double radius, double height, std::vector<Eigen::Vector3d>& vertices,
                               std::vector<unsigned int>& indices);

// Axis z, apex at +height/2, 16 segments: 18 vertices, 32 triangles.
void CreateIndexedConeMesh(double radius, double height, std::vector<Eigen::Vector3d>& vertices,
                           std::vector<unsigned int>& indices);

// Polygon of the plane a x + b y + c z + d = 0 inside the box [min, max],
// counter-clockwise about (a, b, c), as a triangle fan. Fewer than three
// intersection points leave the points and no triangle.
void CreateIndexedPlaneMesh(double a, double b, double c, double d,
                            const Eigen::Vector3d& min_corner, const Eigen::Vector3d& max_corner,
                            std::vector<Eigen::Vector3d>& vertices,
                            std::vector<unsigned int>& indices);

// 36 vertices, three per triangle.
void CreateBoxMesh(double size_x, double size_y, double size_z,
                   std::vector<Eigen::Vector3d>& vertices);

// False (and min, max untouched) for an empty list.
bool ComputeAxisAlignedBoundingBox(const std::vector<Eigen::Vector3d>& vertices,
                                   Eigen::Vector3d& min, Eigen::Vector3d& max);

// Squared distance of p from the segment a-b when p projects onto the segment
// and lies within sqrt(radius_sqrd) of it, else -1.
double Distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius_sqrd,
                const Eigen::Vector3d& p);

}  // namespace geometry
}  // namespace dova
