/*
 * Binds a backend into a callable that maps joint vectors to end-effector poses.
 */
#include "vamp_backend/vamp_forward_kinematics.h"

#include <stdexcept>
#include <utility>

#include "vamp_backend/vamp_backend.h"

namespace qel::vamp_backend {

BFSHeuristic::EEPoseFunction vampForwardKinematics(std::shared_ptr<VampBackend> backend) {
  // Checked here because the lambda dereferences the pointer without a test.
  if (!backend) throw std::invalid_argument("vampForwardKinematics: the backend is null");
  return [backend = std::move(backend)](const std::vector<double>& q) {
    return backend->endEffectorPose(q);
  };
}

}  // namespace qel::vamp_backend
