// The reference robot, on the reference algorithms of the other units.
#include "support/reference_robot.h"

#include <stdexcept>

#include "support/pinocchio_reference.h"

namespace qel::test::reference {

struct RobotModel::Pinocchio {
  pinocchio::Model model;
  pinocchio::Data data;
  pinocchio::GeometryModel geometry;
  // Must stay declared after geometry: members are initialised in declaration order, and this
  // initialiser reads it.
  pinocchio::GeometryData geometry_data{geometry};
};

namespace {

Eigen::Isometry3d isometry(const pinocchio::SE3& m) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.linear() = m.rotation();
  out.translation() = m.translation();
  return out;
}

}  // namespace

RobotModel::RobotModel(const std::string& urdf) : RobotModel(urdf, nullptr) {}

RobotModel::RobotModel(const std::string& urdf, const std::vector<std::string>& package_dirs)
    : RobotModel(urdf, &package_dirs) {}

// Both public constructors delegate here. A null package_dirs skips the collision geometry and
// leaves geometries_ empty, while a non-null pointer to an empty list still loads it.
RobotModel::RobotModel(const std::string& urdf, const std::vector<std::string>* package_dirs)
    : pinocchio_(std::make_unique<Pinocchio>()) {
  auto& p = *pinocchio_;
  buildModel(urdf, p.model);
  if (package_dirs) buildCollisionGeometry(p.model, urdf, *package_dirs, p.geometry);
  // Data and GeometryData take their sizes from the models, so both are replaced only after
  // parsing is done.
  p.data = pinocchio::Data(p.model);
  p.geometry_data = pinocchio::GeometryData(p.geometry);
  // Joint 0 is the universe and is skipped, so joints_[k] is pinocchio's joint k + 1.
  // Geometry::joint keeps pinocchio's numbering: a value of 3 there means joints_[2].
  for (pinocchio::JointIndex j = 1; j < p.model.joints.size(); ++j) {
    const auto& joint = p.model.joints[j];
    joints_.push_back({p.model.names[j], joint.idx_q(), joint.nq(), joint.nv()});
  }
  // Keeps the order of geometryObjects, so index i in geometries() is also the index geometryPose
  // takes.
  for (const auto& object : p.geometry.geometryObjects)
    geometries_.push_back({object.name, p.model.frames[object.parentFrame].name,
                           object.parentJoint, object.geometry});
  lower_ = p.model.lowerPositionLimit;
  upper_ = p.model.upperPositionLimit;
  velocity_ = p.model.velocityLimit;
}

RobotModel::~RobotModel() = default;

std::size_t RobotModel::jointIndex(const std::string& name) const {
  std::size_t j = 0;
  while (j < joints_.size() && joints_[j].name != name) ++j;
  return j;
}

int RobotModel::nq() const { return pinocchio_->model.nq; }

Eigen::VectorXd RobotModel::neutral() const { return neutralConfiguration(pinocchio_->model); }

std::size_t RobotModel::frameIndex(const std::string& name) const {
  const pinocchio::FrameIndex id = pinocchio_->model.getFrameId(name);
  // A missing name yields the frame count, which is mapped to kNoFrame; passing that on to
  // frameOffset, framePose or frameJacobian throws std::out_of_range.
  return id < pinocchio_->model.frames.size() ? id : kNoFrame;
}

Eigen::Isometry3d RobotModel::frameOffset(std::size_t frame) const {
  return isometry(pinocchio_->model.frames.at(frame).placement);
}

void RobotModel::placeFrames(const Eigen::VectorXd& q) {
  framePlacements(pinocchio_->model, pinocchio_->data, q);
}

Eigen::Isometry3d RobotModel::framePose(std::size_t frame) const {
  // Reads the cached placement, so placeFrames or frameJacobian must have run at the wanted q;
  // at() checks the index, not whether the placement is current.
  return isometry(pinocchio_->data.oMf.at(frame));
}

Eigen::MatrixXd RobotModel::frameJacobian(const Eigen::VectorXd& q, std::size_t frame,
                                          Twist twist) {
  auto& p = *pinocchio_;
  if (frame >= p.model.frames.size()) throw std::out_of_range("frame index out of range");
  // The qualifier is needed because the member of the same name hides the namespace function here.
  return reference::frameJacobian(p.model, p.data, q, frame,
                                  twist == Twist::kLocal ? pinocchio::LOCAL : pinocchio::WORLD);
}

void RobotModel::placeGeometry(const Eigen::VectorXd& q) {
  auto& p = *pinocchio_;
  // Updates the joint placements in the shared data but not oMf, so framePose still answers for
  // the last q given to placeFrames or frameJacobian.
  geometryPlacements(p.model, p.data, p.geometry, p.geometry_data, q);
}

Eigen::Isometry3d RobotModel::geometryPose(std::size_t geometry) const {
  return isometry(pinocchio_->geometry_data.oMg.at(geometry));
}

}  // namespace qel::test::reference
