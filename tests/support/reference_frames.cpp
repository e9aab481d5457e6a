// The reference frames, on the reference algorithms of the other units.
#include "support/reference_frames.h"

#include <stdexcept>

#include "support/pinocchio_reference.h"

namespace qel::test::reference {

struct Frames::Model {
  pinocchio::Model model;
  pinocchio::Data data;

  pinocchio::FrameIndex frame(const std::string& name) const {
    // For an absent name getFrameId returns the number of frames, so an id equal to the size means
    // no match.
    const pinocchio::FrameIndex id = model.getFrameId(name);
    if (id >= model.frames.size()) throw std::out_of_range("reference model has no frame " + name);
    return id;
  }
};

Frames::Frames(const std::string& urdf) : model_(std::make_unique<Model>()) {
  buildModel(urdf, model_->model);
  // Data is sized from the model, so it has to be rebuilt once the parser has filled the model;
  // the default-constructed one has no room for its joints and frames.
  model_->data = pinocchio::Data(model_->model);
}

// Defaulted here, where Model is complete, because unique_ptr needs the full type to delete it.
Frames::~Frames() = default;

int Frames::nq() const { return model_->model.nq; }

Eigen::Isometry3d Frames::pose(const Eigen::VectorXd& q, const std::string& frame) {
  // The name is resolved first, so an unknown frame throws before data is changed.
  const pinocchio::FrameIndex id = model_->frame(frame);
  framePlacements(model_->model, model_->data, q);
  return Eigen::Isometry3d(model_->data.oMf[id].toHomogeneousMatrix());
}

Eigen::MatrixXd Frames::jacobian(const Eigen::VectorXd& q, const std::string& frame,
                                 Twist twist) {
  return frameJacobian(model_->model, model_->data, q, model_->frame(frame),
                       twist == Twist::kLocal ? pinocchio::LOCAL : pinocchio::WORLD);
}

}  // namespace qel::test::reference
