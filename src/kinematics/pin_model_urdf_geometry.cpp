// pinocchio's URDF reader for the collision geometry and its SRDF filter
// (see pin_model_parsers.h).
#include <vector>

#include <coal/mesh_loader/loader.h>

#include "kinematics/pin_model_parsers.h"
#include "pinocchio/parsers/srdf.hpp"
#include "pinocchio/parsers/urdf.hpp"

namespace qel::pin::parsers {

void buildCollisionGeometry(const ::pinocchio::ModelTpl<double>& model,
                            const std::string& urdf_filename, const std::string& package_dir,
                            const std::shared_ptr<::coal::MeshLoader>& loader,
                            ::pinocchio::GeometryModel& geometry) {
  ::pinocchio::urdf::buildGeom(model, urdf_filename, ::pinocchio::COLLISION, geometry,
                               std::vector<std::string>{package_dir}, loader);
}

// Pairs must have been added beforehand, and geometry data made earlier must be rebuilt
// afterwards, as updateCollisionModel() does.
void removeCollisionPairs(const ::pinocchio::ModelTpl<double>& model,
                          ::pinocchio::GeometryModel& geometry, const std::string& srdf_filename) {
  ::pinocchio::srdf::removeCollisionPairs(model, geometry, srdf_filename, false);
}

}  // namespace qel::pin::parsers
