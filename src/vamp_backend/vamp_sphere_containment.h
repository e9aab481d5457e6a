#pragma once

#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

namespace coal {
class CollisionGeometry;
}

namespace qel::vamp_backend {

/// One sphere of a robot module, in the frame its link's spheres are fixed in.
struct CoverBall {
  Eigen::Vector3d centre;
  double radius = 0.0;
};

/// A collision shape and its pose in the frame of the balls.
using PlacedShape = std::pair<const coal::CollisionGeometry*, Eigen::Isometry3d>;

/// How a link's collision surface stands against the balls meant to hold it.
struct Containment {
  bool contained = true;
  /// When not contained: how far the farthest surface point found lies
  /// outside every ball (m). At most 0 when every point found lies inside
  /// but not `room` inside, or the proof could not be closed (the surface
  /// touches the hull of the balls less their room).
  double protrusion = 0.0;
  /// A lower bound only (the geometry's box leaves the balls' box).
  bool at_least = false;
  /// The proof gave up: too many triangles to try (not contained).
  bool exhausted = false;
  /// Set when a shape is of a type this check cannot prove.
  std::string unsupported;
};

/// Proves that every point of the shapes' surfaces lies in a ball. A
/// triangle is held when one ball holds its corners (balls are convex), or
/// when every corner grown by the triangle's sampling margin (longest edge /
/// sqrt(3): every point of the triangle is that close to a corner) lies in
/// a ball; otherwise it is split in four and tried again. Round shapes are
/// inscribed polyhedra grown by their largest gap to the true surface.
/// Meshes, boxes, cylinders, spheres and triangle convexes are proven.
/// With `room`, every point must lie that far inside a ball: the proof runs
/// on the balls shrunk by it.
Containment proveContained(const std::vector<PlacedShape>& shapes,
                           const std::vector<CoverBall>& balls, double room = 0.0);

/// "coal::Box" and the like, for messages.
std::string shapeTypeName(const coal::CollisionGeometry& geometry);

}  // namespace qel::vamp_backend
