#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

namespace qel {
template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;
}  // namespace qel

namespace qel::vamp_backend {

class VampRobotInterface;

/// Proves that a state collides from points of the loaded articulation's own
/// collision surfaces: a triangle corner of a link's mesh (or a point of its
/// box, sphere or cylinder surface) that lies deeper than `kMargin` inside a
/// box, sphere or cylinder obstacle which the collision rules forbid that
/// link to touch puts the link's surface inside the obstacle, so the two
/// intersect. Unlike the inner spheres this needs no closed mesh.
///
/// The links are placed by the robot module's frames in single precision; a
/// link whose points those frames put more than `kPlacementTolerance` away
/// from where the articulation's own kinematics puts them, at a few seeded
/// configurations, takes no part. The margin is far beyond that rounding.
///
/// Set once from the articulation and again from the world whenever the
/// environment is synced; `provenLink` only reads and may run in parallel.
class SurfaceContactProof {
 public:
  static constexpr double kMargin = 1e-4;
  static constexpr double kPlacementTolerance = 1e-5;

  /// The surfaces of `articulation` as loaded, each covered link's in the
  /// frame that holds its spheres; none when the module does not place the
  /// articulation's links rigidly in those frames.
  void setSurfaces(ArticulationTpl<double>& articulation, const VampRobotInterface& robot,
                   const std::string& module_key);

  /// The box, sphere and cylinder shapes of the world's objects and of the
  /// bodies other articulations hold, in the planned articulation's base
  /// frame, each with the surfaces the collision rules forbid it to touch.
  /// Other shapes prove nothing.
  void setObstacles(const PlanningWorldTpl<double>& world, const std::string& articulation_name);

  /// A link with a surface point inside an obstacle at q (joints of the
  /// module), or empty when none is found.
  std::string_view provenLink(const VampRobotInterface& robot,
                              const std::vector<double>& q) const;

  std::size_t surfaceCount() const { return surfaces_.size(); }
  std::size_t obstacleCount() const { return obstacles_.size(); }

 private:
  struct Cluster {
    Eigen::Vector3d centre;
    double radius = 0.0;
    Eigen::Index begin = 0, end = 0;  // a run of the surface's points
  };
  struct Surface {
    std::string link;         // the covered link
    std::string object_name;  // its collision object, as the collision rules name it
    std::size_t frame = 0;    // into the module's frameLinks()
    Eigen::Matrix3Xd points;  // in that frame
    Eigen::Vector3d centre;   // a ball holding the points
    double radius = 0.0;
    std::vector<Cluster> clusters;  // covering the points in order
  };
  enum class Kind { kBox, kSphere, kCylinder };
  struct Obstacle {
    Kind kind = Kind::kBox;
    Eigen::Isometry3d from_base;  // base frame -> the shape's own frame
    Eigen::Vector3d size;         // box half sides; sphere (r); cylinder (r, half length)
    // A ball holding the shape, in the base frame: most surfaces' balls
    // stand clear of it, which two points tell more cheaply than the shape.
    Eigen::Vector3d centre;
    double reach = 0.0;
    std::vector<std::size_t> forbidden;  // surfaces that must not touch it
  };

  static bool ballMeets(const Obstacle& o, const Eigen::Vector3d& c, double radius);
  static bool deepInside(const Obstacle& o, const Eigen::Isometry3d& to_shape,
                         const Eigen::Matrix3Xd& points, Eigen::Index begin, Eigen::Index end);
  static std::vector<Cluster> clustered(std::vector<Eigen::Vector3d>& points);

  std::vector<Surface> surfaces_;
  std::vector<Obstacle> obstacles_;
};

}  // namespace qel::vamp_backend
