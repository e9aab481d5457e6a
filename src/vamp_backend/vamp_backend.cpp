#include "vamp_backend/vamp_backend.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "action_space/coal_validity_checker.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "world/articulation_lookup.h"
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

void VampBackend::collectFingerprintSources() {
  fingerprint_articulations.clear();
  fingerprint_bodies.clear();
  fingerprint_articulations.push_back(world->getArticulation(articulation_name));
  for (const auto& name : world->getArticulationNames()) {
    if (name == articulation_name || world->isArticulationPlanned(name)) continue;
    if (auto art = world->getArticulation(name)) fingerprint_articulations.push_back(std::move(art));
  }
  for (const auto& name : world->getObjectNames()) {
    if (!world->isObjectAttached(name)) continue;
    auto body = world->getAttachedObject(name);
    if (body && body->getAttachedArticulation() && body->getAttachedArticulation()->getName() == articulation_name)
      fingerprint_bodies.push_back(std::move(body));
  }
}

std::vector<double> VampBackend::fingerprint() const {
  std::vector<double> f;
  for (std::size_t i = 0; i < fingerprint_articulations.size(); ++i) {
    const auto& art = fingerprint_articulations[i];
    if (!art) continue;
    appendIsometry(f, art->getBaseIsometry());
    if (i == 0) continue;  // the planned arm's own joints are the query
    const auto& q = art->getCurrQpos();
    f.insert(f.end(), q.data(), q.data() + q.size());
  }
  for (const auto& body : fingerprint_bodies) appendIsometry(f, body->getPose());
  return f;
}

// As fingerprint() == synced_fingerprint, without building it: this runs
// before every check.
bool VampBackend::fingerprintMatches() const {
  std::size_t k = 0;
  const std::size_t n = synced_fingerprint.size();
  auto same = [&](const double* v, std::size_t count) {
    if (k + count > n) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (v[i] != synced_fingerprint[k + i]) return false;
    k += count;
    return true;
  };
  auto sameIsometry = [&](const Eigen::Isometry3d& t) {
    const auto& m = t.matrix();
    for (int c = 0; c < 4; ++c)
      if (!same(m.col(c).data(), 3)) return false;
    return true;
  };
  for (std::size_t i = 0; i < fingerprint_articulations.size(); ++i) {
    const auto& art = fingerprint_articulations[i];
    if (!art) continue;
    if (!sameIsometry(art->getBaseIsometry())) return false;
    if (i == 0) continue;
    const auto& q = art->getCurrQpos();
    if (!same(q.data(), static_cast<std::size_t>(q.size()))) return false;
  }
  for (const auto& body : fingerprint_bodies)
    if (!sameIsometry(body->getPose())) return false;
  return k == n;
}

void VampBackend::syncEnvironment() {
  const std::uint64_t v = world->sceneVersion();
  collectFingerprintSources();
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
  if (!synced_ || world->sceneVersion() != synced_scene_version || !fingerprintMatches()) syncEnvironment();
}

void VampBackend::calibrateEndEffectorFrame() {
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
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
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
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

VampBackend::State VampBackend::jointsOf(const State& q) const {
  const std::size_t n = robot->dimension();
  return q.size() > n ? State(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n)) : q;
}

bool VampBackend::coalState(const State& q) {
  if (!coal_) coal_ = std::make_shared<CoalValidityChecker>(world, articulation_name);
  coal_confirmations.fetch_add(1, std::memory_order_relaxed);
  const bool valid = coal_->isStateValid(jointsOf(q));
  if (valid) coal_overturned.fetch_add(1, std::memory_order_relaxed);
  return valid;
}

bool VampBackend::coalMotion(const State& a, const State& b) {
  if (!coal_) coal_ = std::make_shared<CoalValidityChecker>(world, articulation_name);
  coal_confirmations.fetch_add(1, std::memory_order_relaxed);
  const bool valid = coal_->isMotionValid(jointsOf(a), jointsOf(b));
  if (valid) coal_overturned.fetch_add(1, std::memory_order_relaxed);
  return valid;
}

bool VampBackend::isStateValidOnSpheres(const State& q) {
  refreshIfStale();
  return robot->isStateValid(q);
}

bool VampBackend::isStateValid(const State& q) {
  refreshIfStale();
  const auto t0 = Clock::now();
  bool valid = robot->isStateValid(q);
  if (!valid && confirm_collisions_with_coal) valid = coalState(q);
  const double s = since(t0);
  state_checks.fetch_add(1, std::memory_order_relaxed);
  kernel_blocks.fetch_add(1, std::memory_order_relaxed);
  addSeconds(s);
  counters_.state_checks += 1;
  counters_.configurations += robot->laneCount();
  counters_.seconds += s;
  return valid;
}

bool VampBackend::isMotionValid(const State& a, const State& b) {
  refreshIfStale();
  const auto t0 = Clock::now();
  bool valid = robot->isMotionValid(a, b);
  if (!valid && confirm_collisions_with_coal) valid = coalMotion(a, b);
  const double s = since(t0);
  const std::size_t blocks = motionKernelBlocks(a, b);
  motion_checks.fetch_add(1, std::memory_order_relaxed);
  kernel_blocks.fetch_add(blocks, std::memory_order_relaxed);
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
  if (confirm_collisions_with_coal)
    for (std::size_t i = 0; i < states.size(); ++i)
      if (!batch.valid[i]) batch.valid[i] = coalState(states[i]);
  const double s = since(t0);
  state_checks.fetch_add(states.size(), std::memory_order_relaxed);
  kernel_blocks.fetch_add(batch.kernel_calls, std::memory_order_relaxed);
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
  if (confirm_collisions_with_coal)
    for (std::size_t i = 0; i < motions.size(); ++i)
      if (!batch.valid[i]) batch.valid[i] = coalMotion(motions[i].first, motions[i].second);
  const double s = since(t0);
  motion_checks.fetch_add(motions.size(), std::memory_order_relaxed);
  kernel_blocks.fetch_add(batch.kernel_calls, std::memory_order_relaxed);
  addSeconds(s);
  counters_.motion_checks += motions.size();
  counters_.configurations += batch.kernel_calls * robot->laneCount();
  counters_.seconds += s;
  return std::move(batch.valid);
}

std::optional<std::pair<std::string, std::string>> VampBackend::findContact(const State& joints) {
  if (isStateValid(joints)) return std::nullopt;
  if (confirm_collisions_with_coal) return coal_->findContact(jointsOf(joints));
  // The sphere kernels tell that something is touched, not what.
  return std::make_pair(articulation_name, std::string("VAMP environment"));
}

bool VampBackend::isPathValid(const std::vector<State>& path) {
  refreshIfStale();
  if (path.empty()) return true;
  const bool confirm = confirm_collisions_with_coal;
  if (!robot->isStateValid(path.front()) && !(confirm && coalState(path.front()))) return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    motion_checks.fetch_add(1, std::memory_order_relaxed);
    kernel_blocks.fetch_add(motionKernelBlocks(path[i], path[i + 1]), std::memory_order_relaxed);
    if (!robot->isMotionValid(path[i], path[i + 1]) && !(confirm && coalMotion(path[i], path[i + 1]))) return false;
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
