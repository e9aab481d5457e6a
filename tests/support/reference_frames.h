#pragma once

// pinocchio's frame kinematics of a URDF as the tests' reference, behind a
// face of Eigen types: a test unit that includes it parses none of
// pinocchio's headers (the model and data types alone pull in its whole
// multibody aggregate).

#include <memory>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace qel::test::reference {

class Frames {
 public:
  /// The URDF's model as pinocchio's parser reads it.
  explicit Frames(const std::string& urdf);
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  /// Length of pinocchio's configuration vector (a continuous joint takes
  /// two: cos, sin).
  int nq() const;
  /// The frame's pose at q in the model's root frame; throws for an unknown
  /// frame.
  Eigen::Isometry3d pose(const Eigen::VectorXd& q, const std::string& frame);
  /// Where a Jacobian's twists are taken: at the frame in its own axes, or
  /// at the root's origin in the root's axes (pinocchio's LOCAL and WORLD).
  enum class Twist { kLocal, kWorld };
  /// The frame's 6 x nv Jacobian at q, linear rows first.
  Eigen::MatrixXd jacobian(const Eigen::VectorXd& q, const std::string& frame, Twist twist);

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace qel::test::reference
