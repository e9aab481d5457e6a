#pragma once

// pinocchio's own algorithms, as the tests' independent reference for
// kinematics and geometry placements. They are compiled once, in the
// pinocchio_reference_*.cpp units: each is a template that every test unit
// calling it would otherwise instantiate and optimise again, the largest
// part of those units' compile.

#include <Eigen/Core>
#include <string>
#include <vector>

#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/multibody/model.hpp>

namespace qel::test::reference {

void buildModel(const std::string& urdf, pinocchio::Model& model);
/// The model's neutral configuration (continuous joints at cos 1, sin 0).
Eigen::VectorXd neutralConfiguration(const pinocchio::Model& model);
/// The URDF's collision geometry, meshes found under `package_dirs`.
void buildCollisionGeometry(const pinocchio::Model& model, const std::string& urdf,
                            const std::vector<std::string>& package_dirs,
                            pinocchio::GeometryModel& geometry);

/// Joint and frame placements at q (pinocchio's configuration vector).
void framePlacements(const pinocchio::Model& model, pinocchio::Data& data,
                     const Eigen::VectorXd& q);
/// The Jacobian of a frame at q, 6 x nv.
Eigen::MatrixXd frameJacobian(const pinocchio::Model& model, pinocchio::Data& data,
                              const Eigen::VectorXd& q, pinocchio::FrameIndex frame,
                              pinocchio::ReferenceFrame reference);
/// Joint and geometry placements at q.
void geometryPlacements(const pinocchio::Model& model, pinocchio::Data& data,
                        const pinocchio::GeometryModel& geometry,
                        pinocchio::GeometryData& geometry_data, const Eigen::VectorXd& q);

}  // namespace qel::test::reference
