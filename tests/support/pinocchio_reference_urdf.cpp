// The reference models read by pinocchio's URDF parser.
#include <pinocchio/parsers/urdf.hpp>

#include "support/pinocchio_reference.h"

namespace qel::test::reference {

void buildModel(const std::string& urdf, pinocchio::Model& model) {
  // Here urdf is a file name, not XML text, and with no root joint given the root link is fixed to
  // the universe.
  pinocchio::urdf::buildModel(urdf, model);
}

void buildCollisionGeometry(const pinocchio::Model& model, const std::string& urdf,
                            const std::vector<std::string>& package_dirs,
                            pinocchio::GeometryModel& geometry) {
  // The model must already be built from the same URDF, since collision objects are attached to
  // its frames and joints.
  pinocchio::urdf::buildGeom(model, urdf, pinocchio::COLLISION, geometry, package_dirs);
}

}  // namespace qel::test::reference
