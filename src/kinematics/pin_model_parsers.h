#pragma once

// pinocchio's URDF and SRDF readers behind plain functions, each in a unit
// of its own (pin_model_urdf_model.cpp, pin_model_urdf_geometry.cpp): their
// templates are the largest part of loading a model, and one unit holding
// them all takes more memory to compile than a small machine has per core.
// Used by the model's loading and by the collision layer's model.

#include <memory>
#include <string>

#include <coal/fwd.hh>

#include "pinocchio/geometry/fwd.hpp"
#include "pinocchio/multibody/fwd.hpp"

namespace coal {
class MeshLoader;
}

namespace qel::pin::parsers {

/// The kinematic tree of a URDF file.
void buildModel(const std::string& urdf_filename, ::pinocchio::ModelTpl<double>& model);

/// The collision geometry of a URDF file; meshes are read by `loader`, or by
/// pinocchio's own reader when it is null.
void buildCollisionGeometry(const ::pinocchio::ModelTpl<double>& model,
                            const std::string& urdf_filename, const std::string& package_dir,
                            const std::shared_ptr<::coal::MeshLoader>& loader,
                            ::pinocchio::GeometryModel& geometry);

/// Drops the collision pairs an SRDF file lists as "disable_collisions".
void removeCollisionPairs(const ::pinocchio::ModelTpl<double>& model,
                          ::pinocchio::GeometryModel& geometry, const std::string& srdf_filename);

}  // namespace qel::pin::parsers
