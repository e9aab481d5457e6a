#include "vamp_backend/vamp_backend.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "vamp_backend/vamp_robot_registry.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e9;
}

Eigen::Matrix4d rigidInverse(const Eigen::Matrix4d& m) {
  Eigen::Matrix4d inv = Eigen::Matrix4d::Identity();
  const Eigen::Matrix3d rt = m.topLeftCorner<3, 3>().transpose();
  inv.topLeftCorner<3, 3>() = rt;
  inv.topRightCorner<3, 1>() = -rt * m.topRightCorner<3, 1>();
  return inv;
}

void appendIsometry(std::vector<double>& out, const Eigen::Isometry3d& t) {
  const auto& m = t.matrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) out.push_back(m(r, c));
}

}  // namespace

std::optional<std::string> VampBackend::supportReason(const std::shared_ptr<World>& world,
                                                      const std::string& articulation_name,
                                                      const std::string& robot_name) {
  if (!world) return std::string("VAMP backend: planning world is null.");
  const auto art = world->getArticulation(articulation_name);
  if (!art) return "VAMP backend: articulation '" + articulation_name + "' is not in the planning world.";
  std::unique_ptr<VampRobotInterface> robot;
  try {
    robot = VampRobotRegistry::instance().create(robot_name);
  } catch (const std::runtime_error& e) {
    return std::string(e.what());
  }
  if (robot->dimension() != art->getQposDim())
    return "VAMP robot '" + std::string(robot->name()) + "' has dimension " + std::to_string(robot->dimension()) +
           " but articulation '" + articulation_name + "' has " + std::to_string(art->getQposDim()) + " DoF.";
  return std::nullopt;
}

std::shared_ptr<VampBackend> VampBackend::create(const std::shared_ptr<World>& world,
                                                 const std::string& articulation_name, const std::string& robot_name,
                                                 const VampEnvironmentSyncOptions& options) {
  if (auto reason = supportReason(world, articulation_name, robot_name)) throw std::runtime_error(*reason);
  auto robot = VampRobotRegistry::instance().create(robot_name);
  VampEnvironmentSync sync(world, articulation_name, options);
  auto backend = std::make_shared<VampBackend>(world, articulation_name, std::move(robot), std::move(sync));
  // Calibrated first: the attachment is expressed in the corrected frame.
  backend->calibrateEndEffectorFrame();
  backend->syncEnvironment();
  return backend;
}

VampBackend::VampBackend(std::shared_ptr<World> world_, std::string name, std::unique_ptr<VampRobotInterface> robot_,
                         VampEnvironmentSync sync_)
    : world(std::move(world_)), articulation_name(std::move(name)), robot(std::move(robot_)), sync(std::move(sync_)) {}

VampBackend::~VampBackend() = default;

std::shared_ptr<ValidityChecker> VampBackend::cloneFor(std::shared_ptr<World> other) const {
  return create(other, articulation_name, std::string(robot->name()), sync.options());
}

std::vector<double> VampBackend::fingerprint() const {
  std::vector<double> f;
  if (const auto art = world->getArticulation(articulation_name)) appendIsometry(f, art->getBaseIsometry());
  for (const auto& name : world->getArticulationNames()) {
    if (name == articulation_name || world->isArticulationPlanned(name)) continue;
    const auto art = world->getArticulation(name);
    if (!art) continue;
    appendIsometry(f, art->getBaseIsometry());
    const auto& q = art->getCurrQpos();
    f.insert(f.end(), q.data(), q.data() + q.size());
  }
  for (const auto& name : world->getObjectNames()) {
    if (!world->isObjectAttached(name)) continue;
    const auto body = world->getAttachedObject(name);
    if (body && body->getAttachedArticulation() && body->getAttachedArticulation()->getName() == articulation_name)
      appendIsometry(f, body->getPose());
  }
  return f;
}

void VampBackend::syncEnvironment() {
  const std::uint64_t v = world->sceneVersion();
  auto print = fingerprint();
  sync.setEndEffectorCorrection(ee_correction.cast<float>());
  auto env = sync.build(robot->minRadius(), robot->maxRadius(), robot->pointcloudQueryRadius());
  auto attachment = env.attachment;
  robot->setEnvironment(env);
  synced_attachment = std::move(attachment);
  synced_scene_version = v;
  synced_fingerprint = std::move(print);
  synced_ = true;
}

void VampBackend::refreshIfStale() {
  if (!synced_ || world->sceneVersion() != synced_scene_version || fingerprint() != synced_fingerprint)
    syncEnvironment();
}

void VampBackend::calibrateEndEffectorFrame() {
  const auto art = world->getArticulation(articulation_name);
  if (!art)
    throw std::runtime_error("VAMP backend: articulation '" + articulation_name + "' is not in the planning world.");
  const Eigen::VectorXd saved = art->getCurrQpos();
  const std::size_t n = robot->dimension();
  art->setQpos(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)), false);
  const Eigen::Matrix4d e = art->getCurrEEPose().matrix();
  const Eigen::Matrix4d b = art->getBaseIsometry().matrix();
  const Eigen::Matrix4d k = robot->endEffectorFk(State(n, 0.0)).cast<double>();
  ee_correction = rigidInverse(b * k) * e;
  ee_correction.row(3) << 0, 0, 0, 1;
  if (saved.size() > 0) art->setQpos(saved, true);
}

Eigen::Matrix4d VampBackend::endEffectorPose(const State& q) const {
  const auto art = world->getArticulation(articulation_name);
  if (!art)
    throw std::runtime_error("VAMP backend: articulation '" + articulation_name + "' is not in the planning world.");
  Eigen::Matrix4d pose = art->getBaseIsometry().matrix() * robot->endEffectorFk(q).cast<double>() * ee_correction;
  pose.row(3) << 0, 0, 0, 1;
  return pose;
}

const std::optional<vamp::collision::Attachment<float>>& VampBackend::syncedAttachment() {
  refreshIfStale();
  return synced_attachment;
}

std::size_t VampBackend::motionKernelBlocks(const State& a, const State& b) const {
  const std::size_t n = std::min({robot->dimension(), a.size(), b.size()});
  double d2 = 0.0;
  for (std::size_t j = 0; j < n; ++j) d2 += (b[j] - a[j]) * (b[j] - a[j]);
  const double blocks = std::ceil(std::sqrt(d2) * double(robot->resolution()) / double(robot->laneCount()));
  return std::max<std::size_t>(static_cast<std::size_t>(blocks), 1);
}

void VampBackend::addSeconds(double s) {
  double cur = validity_seconds.load(std::memory_order_relaxed);
  while (!validity_seconds.compare_exchange_weak(cur, cur + s, std::memory_order_relaxed)) {
  }
}

bool VampBackend::isStateValid(const State& q) {
  refreshIfStale();
  const auto t0 = Clock::now();
  const bool valid = robot->isStateValid(q);
  const double s = since(t0);
  state_checks += 1;
  kernel_blocks += 1;
  addSeconds(s);
  counters_.state_checks += 1;
  counters_.configurations += robot->laneCount();
  counters_.seconds += s;
  return valid;
}

bool VampBackend::isMotionValid(const State& a, const State& b) {
  refreshIfStale();
  const auto t0 = Clock::now();
  const bool valid = robot->isMotionValid(a, b);
  const double s = since(t0);
  const std::size_t blocks = motionKernelBlocks(a, b);
  motion_checks += 1;
  kernel_blocks += blocks;
  addSeconds(s);
  counters_.motion_checks += 1;
  counters_.configurations += blocks * robot->laneCount();
  counters_.seconds += s;
  return valid;
}

std::vector<bool> VampBackend::areStatesValid(const std::vector<State>& states) {
  refreshIfStale();
  const auto t0 = Clock::now();
  auto batch = robot->areStatesValid(states);
  const double s = since(t0);
  state_checks += states.size();
  kernel_blocks += batch.kernel_calls;
  addSeconds(s);
  counters_.state_checks += states.size();
  counters_.configurations += batch.kernel_calls * robot->laneCount();
  counters_.seconds += s;
  return std::move(batch.valid);
}

std::vector<bool> VampBackend::areMotionsValid(const std::vector<Motion>& motions) {
  refreshIfStale();
  const auto t0 = Clock::now();
  auto batch = robot->areMotionsValid(motions);
  const double s = since(t0);
  motion_checks += motions.size();
  kernel_blocks += batch.kernel_calls;
  addSeconds(s);
  counters_.motion_checks += motions.size();
  counters_.configurations += batch.kernel_calls * robot->laneCount();
  counters_.seconds += s;
  return std::move(batch.valid);
}

std::optional<std::pair<std::string, std::string>> VampBackend::findContact(const State& joints) {
  if (isStateValid(joints)) return std::nullopt;
  // The sphere kernels tell that something is touched, not what.
  return std::make_pair(articulation_name, std::string("VAMP environment"));
}

bool VampBackend::isPathValid(const std::vector<State>& path) {
  refreshIfStale();
  if (path.empty()) return true;
  if (!robot->isStateValid(path.front())) return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    motion_checks += 1;
    kernel_blocks += motionKernelBlocks(path[i], path[i + 1]);
    if (!robot->isMotionValid(path[i], path[i + 1])) return false;
  }
  return true;
}

VampRobotInterface::RrtConnectResult VampBackend::planRrtConnect(
    const State& start, const State& goal, const VampRobotInterface::RrtConnectOptions& options) {
  refreshIfStale();
  return robot->planRrtConnect(start, goal, options);
}

std::size_t VampBackend::dimension() const { return robot->dimension(); }

}  // namespace qel::vamp_backend
