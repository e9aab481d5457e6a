#pragma once

// A URDF robot and its collision geometry as pinocchio reads and places
// them, the tests' reference kinematics, behind a face of Eigen types: a
// test unit that includes it parses none of pinocchio's headers (the model
// and data types alone pull in its whole multibody aggregate, most of such
// a unit's compile).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace coal {
class CollisionGeometry;
}

namespace qel::test::reference {

class RobotModel {
 public:
  /// No frame of that name.
  static constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);

  /// One joint of the model, in pinocchio's order (the universe left out).
  struct Joint {
    std::string name;
    int idx_q = 0, nq = 0, nv = 0;
  };
  /// One collision object: its shape in its own frame, the link frame it
  /// is attached to, and that link's joint in pinocchio's numbering (0: the
  /// root, for links fixed to it).
  struct Geometry {
    std::string name, link;
    std::size_t joint = 0;
    std::shared_ptr<coal::CollisionGeometry> shape;
  };

  /// The URDF's model, without collision geometry.
  explicit RobotModel(const std::string& urdf);
  /// The URDF's model and collision geometry, meshes found under
  /// `package_dirs`.
  RobotModel(const std::string& urdf, const std::vector<std::string>& package_dirs);
  ~RobotModel();
  RobotModel(const RobotModel&) = delete;
  RobotModel& operator=(const RobotModel&) = delete;

  const std::vector<Joint>& joints() const { return joints_; }
  /// Length of pinocchio's configuration vector (a continuous joint takes
  /// two: cos, sin).
  int nq() const;
  /// pinocchio's limits by configuration coordinate (positions) and by
  /// velocity coordinate.
  const Eigen::VectorXd& lowerLimits() const { return lower_; }
  const Eigen::VectorXd& upperLimits() const { return upper_; }
  const Eigen::VectorXd& velocityLimits() const { return velocity_; }
  /// The joint's position in joints(), or joints().size() when absent.
  std::size_t jointIndex(const std::string& name) const;
  /// pinocchio's neutral configuration (continuous joints at cos 1, sin 0).
  Eigen::VectorXd neutral() const;

  /// The frame's index, kNoFrame when absent.
  std::size_t frameIndex(const std::string& name) const;
  /// The frame's fixed placement on its parent joint.
  Eigen::Isometry3d frameOffset(std::size_t frame) const;

  const std::vector<Geometry>& geometries() const { return geometries_; }

  /// Places every frame at q (pinocchio's configuration vector).
  void placeFrames(const Eigen::VectorXd& q);
  /// The frame's pose in the root frame at the last placeFrames.
  Eigen::Isometry3d framePose(std::size_t frame) const;
  /// Where a Jacobian's twists are taken: at the frame in its own axes, or
  /// at the root's origin in the root's axes (pinocchio's LOCAL and WORLD).
  enum class Twist { kLocal, kWorld };
  /// The frame's 6 x nv Jacobian at q, linear rows first; places every
  /// frame at q as well.
  Eigen::MatrixXd frameJacobian(const Eigen::VectorXd& q, std::size_t frame, Twist twist);

  /// Places every collision object at q.
  void placeGeometry(const Eigen::VectorXd& q);
  /// The object's pose in the root frame at the last placeGeometry.
  Eigen::Isometry3d geometryPose(std::size_t geometry) const;

 private:
  struct Pinocchio;
  RobotModel(const std::string& urdf, const std::vector<std::string>* package_dirs);

  std::unique_ptr<Pinocchio> pinocchio_;
  std::vector<Joint> joints_;
  std::vector<Geometry> geometries_;
  Eigen::VectorXd lower_, upper_, velocity_;
};

}  // namespace qel::test::reference
