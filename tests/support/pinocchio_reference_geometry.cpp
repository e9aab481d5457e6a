// The reference geometry placements.
#include <pinocchio/algorithm/geometry.hpp>

#include "support/pinocchio_reference.h"

namespace qel::test::reference {

void geometryPlacements(const pinocchio::Model& model, pinocchio::Data& data,
                        const pinocchio::GeometryModel& geometry,
                        pinocchio::GeometryData& geometry_data, const Eigen::VectorXd& q) {
  // The overload taking q runs forward kinematics first, so joint placements in data are refreshed
  // too, but the frame placements in data.oMf are not.
  pinocchio::updateGeometryPlacements(model, data, geometry, geometry_data, q);
}

}  // namespace qel::test::reference
