#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <Eigen/Core>

#include "vamp/collision/environment.hh"

namespace qel {
template <typename S>
class PlanningWorldTpl;
}

namespace qel::vamp_backend {

struct VampEnvironmentSyncOptions {
  double mesh_sampling_resolution = 0.01;
  double min_point_radius = 0.01;
  double articulation_sampling_resolution = 0.02;
  double attachment_cell_size = 0.05;
  std::size_t attachment_max_spheres = 512;
};

/// Turns the planning world into one VAMP environment for one planned
/// articulation, in that articulation's base frame: world objects, the links
/// of every other articulation (planned or not) and the bodies attached to
/// them become primitives or points of one point cloud, and the body attached
/// to the articulation's end effector becomes the attachment. A shape without a translation is an
/// error, never dropped. Reads the world at every call; keeps no cache.
class VampEnvironmentSync {
 public:
  VampEnvironmentSync(std::shared_ptr<PlanningWorldTpl<double>> world,
                      std::string articulation_name, VampEnvironmentSyncOptions options);
  ~VampEnvironmentSync();

  vamp::collision::Environment<float> build(float min_radius, float max_radius,
                                            float query_radius) const;
  std::optional<vamp::collision::Attachment<float>> buildAttachment() const;

  /// From the robot module's end-effector frame to the articulation's end
  /// effector link; the attachment is given relative to the former, since the
  /// robot module poses it there. Identity by default.
  void setEndEffectorCorrection(const Eigen::Matrix4f& correction) { ee_correction_ = correction; }
  const Eigen::Matrix4f& endEffectorCorrection() const { return ee_correction_; }

  const VampEnvironmentSyncOptions& options() const { return options_; }
  const std::string& articulationName() const { return articulation_name_; }

 private:
  std::shared_ptr<PlanningWorldTpl<double>> world_;
  std::string articulation_name_;
  VampEnvironmentSyncOptions options_;
  Eigen::Matrix4f ee_correction_ = Eigen::Matrix4f::Identity();
};

}  // namespace qel::vamp_backend
