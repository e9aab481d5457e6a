#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "action_space/validity/validity_checker.h"
#include "vamp_backend/vamp_colliding_states.h"
#include "vamp_backend/vamp_environment_sync.h"
#include "vamp_backend/vamp_robot_interface.h"
#include "vamp_backend/vamp_surface_contact.h"

namespace qel {
template <typename S>
class PlanningWorldTpl;
template <typename S>
class ArticulationTpl;
template <typename S>
class AttachedBodyTpl;
class CoalValidityChecker;
}  // namespace qel

namespace qel::vamp_backend {

/// Validity of one planned articulation answered by a VAMP robot module
/// against a mirror of the planning world. The mirror is rebuilt before a
/// request whenever the scene changed: the world's scene version, or what the
/// version does not track (the articulation's base pose, the poses and joint
/// values of unplanned articulations, the attached body's pose on its link).
///
/// The module's spheres cover the collision geometry of every link, so what
/// they find free is free under coal too. What they find colliding is asked
/// again of a coal checker over the same world (confirm_collisions_with_coal,
/// on by default), so the backend refuses exactly what coal refuses and is
/// fast wherever there is room. Coal is asked about a motion only where the
/// spheres could not decide it (see confirmMotion). Self pairs are the ones
/// the articulation's collision model and the world's matrix check; every other articulation,
/// planned or not, is an obstacle where it stands, with its attached bodies.
///
/// With fall_back_to_coal set, a scene the spheres cannot express (two
/// attached bodies, a body on another link) is answered by coal, with a
/// notice, until it can be expressed again.
///
/// Holds no lock: parallel checks are fine after one refreshIfStale while the
/// scene stands still, except with an attached body (its spheres are posed
/// into the robot's environment on every check) or with coal confirmations
/// (the coal checker moves the arm in the world, and the states shown to
/// collide are remembered).
class VampBackend : public ValidityChecker {
 public:
  using World = PlanningWorldTpl<double>;
  using Motion = ValidityChecker::Motion;

  /// Why the articulation cannot run on the module `robot_name` finds: no
  /// such module, or one made from another robot (see moduleMismatch).
  static std::optional<std::string> supportReason(const std::shared_ptr<World>& world,
                                                  const std::string& articulation_name,
                                                  const std::string& robot_name);
  /// Synced and calibrated; throws std::runtime_error with the reason when
  /// the articulation cannot run on VAMP or the scene cannot be translated
  /// (unless fall_back_to_coal, which then answers with coal).
  static std::shared_ptr<VampBackend> create(const std::shared_ptr<World>& world,
                                             const std::string& articulation_name,
                                             const std::string& robot_name,
                                             const VampEnvironmentSyncOptions& options = {},
                                             bool fall_back_to_coal = false);

  VampBackend(std::shared_ptr<World> world, std::string articulation_name, std::string robot_key,
              std::unique_ptr<VampRobotInterface> robot, VampEnvironmentSync sync);
  ~VampBackend() override;

  void syncEnvironment();
  void refreshIfStale();
  void calibrateEndEffectorFrame();

  /// World pose of the articulation's end effector at q.
  Eigen::Matrix4d endEffectorPose(const State& q) const override;
  const std::optional<vamp::collision::Attachment<float>>& syncedAttachment();
  std::size_t motionKernelBlocks(const State& a, const State& b) const;
  /// Puts into `env` the module's self pairs that the articulation's
  /// collision rules check, by link pair.
  void setCheckedSelfPairs(vamp::collision::Environment<float>& env) const;

  bool isStateValid(const State& q) override { return isStateValid(q, ValidityRequest{}); }
  /// The whole segment, both ends included.
  bool isMotionValid(const State& a, const State& b) override {
    return isMotionValid(a, b, ValidityRequest{});
  }
  std::vector<bool> areStatesValid(const std::vector<State>& states) override;
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions) override {
    return areMotionsValid(motions, ValidityRequest{});
  }
  /// Refusals confirmed as the request says, else as
  /// confirm_collisions_with_coal says.
  bool isStateValid(const State& q, const ValidityRequest& request) override;
  bool isMotionValid(const State& a, const State& b, const ValidityRequest& request) override;
  std::vector<bool> areMotionsValid(const std::vector<Motion>& motions,
                                    const ValidityRequest& request) override;
  std::optional<std::pair<std::string, std::string>> findContact(const State& joints) override;
  /// A backend of the same robot, synced and calibrated for `world`.
  std::shared_ptr<ValidityChecker> cloneFor(std::shared_ptr<World> world) const override;
  std::string backendName() const override { return "vamp"; }
  bool batchesMotions() const override { return true; }
  bool hasOwnKinematics() const override { return true; }
  bool confirmsRefusalsOnRequest() const override { return true; }
  /// Kept for coal's checks too: past it, motions are refused without a
  /// walk, and what the spheres refused is refused without asking coal.
  void setStopCondition(const std::optional<StopCondition>& stop) override;
  bool refusalsConfirmedByDefault() const override { return confirm_collisions_with_coal; }
  /// The totals below, which the planning statistics report.
  ValidityCounters reportedCounters() const override;
  void resetReportedCounters() override;
  /// Every state of the path, the first included, and every segment.
  bool isPathValid(const std::vector<State>& path);
  /// The spheres alone, without coal's second opinion.
  bool isStateValidOnSpheres(const State& q);
  /// RRT-Connect between the ends, or between states a certified way out
  /// of them where the spheres leave an end no room (escapeEnd); the ways
  /// are part of the path, and their time of the solve time.
  VampRobotInterface::RrtConnectResult planRrtConnect(
      const State& start, const State& goal, const VampRobotInterface::RrtConnectOptions& options);

  std::size_t dimension() const;
  const std::string& articulationName() const { return articulation_name; }
  const std::string& robotKey() const { return robot_key; }
  /// True while the scene cannot be expressed in spheres and coal answers.
  bool answeringWithCoal() const { return on_coal_; }
  const VampRobotInterface& robotInterface() const { return *robot; }
  const Eigen::Matrix4d& endEffectorCorrection() const { return ee_correction; }
  const VampEnvironmentSync& environmentSync() const { return sync; }

 private:
  std::shared_ptr<World> world;
  std::string articulation_name;
  std::string robot_key;
  Eigen::Matrix4d ee_correction = Eigen::Matrix4d::Identity();
  std::unique_ptr<VampRobotInterface> robot;
  VampEnvironmentSync sync;
  std::uint64_t synced_scene_version = 0;

 public:
  // Read and zeroed by the planning statistics; the backend only adds.
  std::atomic<std::uint64_t> state_checks{0};
  std::atomic<std::uint64_t> motion_checks{0};
  std::atomic<std::uint64_t> kernel_blocks{0};
  std::atomic<double> validity_seconds{0.0};
  // Sphere refusals that coal was asked about, those it overturned, and the
  // seconds coal spent on them (part of validity_seconds).
  std::atomic<std::uint64_t> coal_confirmations{0};
  std::atomic<std::uint64_t> coal_overturned{0};
  std::atomic<double> coal_seconds{0.0};
  // States and motions refused by inner spheres, without coal.
  std::atomic<std::uint64_t> inner_refusals{0};

  bool confirm_collisions_with_coal = true;
  bool fall_back_to_coal = false;

 private:
  std::optional<vamp::collision::Attachment<float>> synced_attachment;
  // What the scene version does not track, as of the last sync, and where
  // it is read from (fixed until the version moves).
  std::vector<double> synced_fingerprint;
  std::vector<std::shared_ptr<ArticulationTpl<double>>> fingerprint_articulations;  // own first
  std::vector<std::shared_ptr<AttachedBodyTpl<double>>> fingerprint_bodies;
  bool synced_ = false;
  bool on_coal_ = false;
  std::string coal_reason_;
  std::uint64_t synced_matrix_revision = 0;
  // Links whose inner spheres are proven inside this articulation's geometry.
  std::uint64_t inner_proven_ = 0;
  std::uint64_t innerObstacleLinks() const;
  // Points of this articulation's collision surfaces against the obstacles.
  SurfaceContactProof surface_proof_;
  // True (counted) when surface points or inner spheres prove that q collides.
  bool innerRefuses(const State& q);
  // States shown to collide in the synced scene; motions ending there are
  // refused without a check.
  CollidingStates colliding_;
  bool knownColliding(const State& q) const;
  void noteColliding(const State& q);

  static std::shared_ptr<VampBackend> make(const std::shared_ptr<World>& world,
                                           const std::string& articulation_name,
                                           const std::string& robot_key,
                                           const VampEnvironmentSyncOptions& options,
                                           bool fall_back_to_coal);
  void answerWithCoal(const std::string& reason);

  void collectFingerprintSources();
  std::vector<double> fingerprint() const;
  bool fingerprintMatches() const;

  std::shared_ptr<CoalValidityChecker> coal_;
  CoalValidityChecker& coal();
  State jointsOf(const State& q) const;
  bool coalState(const State& q);
  // The motion on the spheres, whole, and coal on what they left undecided
  // (first, with refused_at, the state where a batch found them touching);
  // the kernel blocks spent are added to `blocks`.
  bool confirmedMotion(const State& a, const State& b, std::size_t& blocks,
                       std::optional<double> refused_at = std::nullopt, bool end_tried = false);
  // Drops from `open` (indices into `motions`) the motions whose end the
  // spheres at the table radii, then the proofs, show colliding; the kernel
  // blocks spent are added to `blocks`.
  void refuseCollidingEnds(const std::vector<Motion>& motions, std::vector<std::size_t>& open,
                           std::size_t& blocks);
  void addSeconds(std::atomic<double>& total, double s);
};

}  // namespace qel::vamp_backend
