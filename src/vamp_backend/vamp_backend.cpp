/*
 * Checks states, motions and paths of one articulation with vectorised sphere kernels, and can
 * hand their refusals to coal for a final word. make calibrates the end effector frame, then syncs
 * the sphere scene. Checks call refreshIfStale before the kernels, which rebuilds that scene when
 * its version, the collision matrix or the pose fingerprint has changed. A scene that cannot be
 * built on spheres is answered by coal if fallback is on. States shown to collide are remembered
 * until the next sync and shorten later motion checks. planRrtConnect plans on the same spheres
 * and uses confirmed motions to leave blocked ends.
 */
#include "vamp_backend/vamp_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include <Eigen/Geometry>

#include "action_space/validity/coal_validity_checker.h"
#include "collision/allowed_collision_matrix.h"
#include "collision/coal_model.h"
#include "common/console.h"
#include "vamp_backend/vamp_end_escape.h"
#include "vamp_backend/vamp_module_match.h"
#include "vamp_backend/vamp_motion_confirmation.h"
#include "vamp_backend/vamp_robot_frame.h"
#include "vamp_backend/vamp_robot_registry.h"
#include "vamp_backend/vamp_unmoved_links.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel::vamp_backend {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) /
         1e9;
}

// Uses the transpose as the inverse rotation and -R^T t as the translation, which holds only for a
// rotation without scale or shear.
Eigen::Matrix4d rigidInverse(const Eigen::Matrix4d& m) {
  Eigen::Matrix4d inv = Eigen::Matrix4d::Identity();
  const Eigen::Matrix3d rt = m.topLeftCorner<3, 3>().transpose();
  inv.topLeftCorner<3, 3>() = rt;
  inv.topRightCorner<3, 1>() = -rt * m.topRightCorner<3, 1>();
  return inv;
}

// Twelve numbers, column by column, without the constant bottom row. fingerprintMatches walks the
// same order, so the two must change together.
void appendIsometry(std::vector<double>& out, const Eigen::Isometry3d& t) {
  const auto& m = t.matrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) out.push_back(m(r, c));
}

}  // namespace

// An empty result means the articulation is supported. The world and the articulation are tested
// before chooseRobotModule dereferences them.
std::optional<std::string> VampBackend::supportReason(const std::shared_ptr<World>& world,
                                                      const std::string& articulation_name,
                                                      const std::string& robot_name) {
  if (!world) return std::string("VAMP backend: planning world is null.");
  const auto art = world->getArticulation(articulation_name);
  if (!art)
    return "VAMP backend: articulation '" + articulation_name + "' is not in the planning world.";
  return chooseRobotModule(*art, robot_name).refusal;
}

std::shared_ptr<VampBackend> VampBackend::create(const std::shared_ptr<World>& world,
                                                 const std::string& articulation_name,
                                                 const std::string& robot_name,
                                                 const VampEnvironmentSyncOptions& options,
                                                 bool fall_back_to_coal) {
  // Rules out a null world and an unknown articulation, both of which are dereferenced below.
  if (auto reason = supportReason(world, articulation_name, robot_name))
    throw std::runtime_error(*reason);
  // The module whose spheres hold this articulation (its proof is cached).
  const auto choice = chooseRobotModule(*world->getArticulation(articulation_name), robot_name);
  if (choice.refusal) throw std::runtime_error(*choice.refusal);
  return make(world, articulation_name, choice.key, options, fall_back_to_coal);
}

// Does not ask whether the module fits: create has chosen the key by then, and cloneFor reuses the
// one it holds.
std::shared_ptr<VampBackend> VampBackend::make(const std::shared_ptr<World>& world,
                                               const std::string& articulation_name,
                                               const std::string& robot_key,
                                               const VampEnvironmentSyncOptions& options,
                                               bool fall_back_to_coal) {
  auto robot = VampRobotRegistry::instance().create(robot_key);
  VampEnvironmentSync sync(world, articulation_name, options);
  auto backend = std::make_shared<VampBackend>(world, articulation_name, robot_key,
                                               std::move(robot), std::move(sync));
  backend->fall_back_to_coal = fall_back_to_coal;
  // Set before the first refresh, because syncEnvironment passes these links on to the robot.
  backend->inner_proven_ = innerProvenLinks(*world->getArticulation(articulation_name),
                                            backend->robotInterface(), robot_key);
  backend->surface_proof_.setSurfaces(*world->getArticulation(articulation_name),
                                      backend->robotInterface(), robot_key);
  // Calibrated first: the attachment is expressed in the corrected frame.
  backend->calibrateEndEffectorFrame();
  // Throws when the scene cannot be put on spheres and fallback is off, so make then returns no
  // backend.
  backend->refreshIfStale();
  return backend;
}

// Stores its parts and builds no scene; make does the calibration and the first sync.
VampBackend::VampBackend(std::shared_ptr<World> world_, std::string name, std::string key,
                         std::unique_ptr<VampRobotInterface> robot_, VampEnvironmentSync sync_)
    : world(std::move(world_)),
      articulation_name(std::move(name)),
      robot_key(std::move(key)),
      robot(std::move(robot_)),
      sync(std::move(sync_)) {}

VampBackend::~VampBackend() = default;

// The other world is a copy of one this module was matched against.
std::shared_ptr<ValidityChecker> VampBackend::cloneFor(std::shared_ptr<World> other) const {
  // The clone gets its own robot interface and scene sync from make. No state is checked in there,
  // so setting the confirmation flag afterwards is early enough.
  auto clone = make(other, articulation_name, robot_key, sync.options(), fall_back_to_coal);
  clone->confirm_collisions_with_coal = confirm_collisions_with_coal;
  return clone;
}

void VampBackend::collectFingerprintSources() {
  fingerprint_articulations.clear();
  fingerprint_bodies.clear();
  // The planned arm must stay at index 0: fingerprint() and fingerprintMatches() leave out the
  // joints of that entry. Were it elsewhere, each step of the arm would look like a changed scene.
  fingerprint_articulations.push_back(world->getArticulation(articulation_name));
  for (const auto& name : world->getArticulationNames()) {
    if (name == articulation_name) continue;
    if (auto art = world->getArticulation(name))
      fingerprint_articulations.push_back(std::move(art));
  }
  for (const auto& name : world->getObjectNames()) {
    if (!world->isObjectAttached(name)) continue;
    if (auto body = world->getAttachedObject(name)) fingerprint_bodies.push_back(std::move(body));
  }
}

// Layout: per articulation twelve base numbers and then its joints, followed by twelve numbers per
// attached body. The arm, one other articulation with two joints and one body give 12 + 14 + 12 =
// 38 values.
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
  // k is the position reached in the stored fingerprint. Values are compared exactly, so the
  // smallest change of a pose or joint counts as a new scene.
  std::size_t k = 0;
  const std::size_t n = synced_fingerprint.size();
  auto same = [&](const double* v, std::size_t count) {
    // Stops before reading past the stored values when the scene now yields more of them.
    if (k + count > n) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (v[i] != synced_fingerprint[k + i]) return false;
    k += count;
    return true;
  };
  // The first three entries of a column lie next to each other because Eigen stores matrices by
  // column by default.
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
  // Stored values left over mean the scene yields fewer than before, which is a change as well.
  return k == n;
}

void VampBackend::syncEnvironment() {
  // Read before the build, so a change made while building leaves an older version on record and
  // the next check syncs again.
  const std::uint64_t v = world->sceneVersion();
  // Remembered collisions hold for the old scene alone; kept, they would refuse motions that an
  // obstacle no longer blocks.
  colliding_.clear();
  collectFingerprintSources();
  auto print = fingerprint();
  sync.setEndEffectorCorrection(ee_correction.cast<float>());
  auto env = sync.build(robot->minRadius(), robot->maxRadius(), robot->pointcloudQueryRadius());
  setCheckedSelfPairs(env);
  env.links_left_out = unmovedFreeLinks(*world, articulation_name, *robot);
  auto attachment = env.attachment;
  robot->setEnvironment(env);
  // Which links may refuse on inner spheres depends on the obstacles and the collision matrix, so
  // the mask is worked out at each sync.
  robot->setInnerLinks(inner_proven_, innerObstacleLinks());
  surface_proof_.setObstacles(*world, articulation_name);
  synced_attachment = std::move(attachment);
  // The stamps are written after the build has succeeded. If a step above throws, the old ones
  // remain and the next check tries again.
  synced_scene_version = v;
  synced_matrix_revision = world->getAllowedCollisionMatrix()->revision();
  synced_fingerprint = std::move(print);
  synced_ = true;
}

// Limits the sphere self-check to link pairs that the articulation's coal model also checks and
// the collision matrix does not allow. Links are matched by name, since the module and the model
// number them differently.
void VampBackend::setCheckedSelfPairs(vamp::collision::Environment<float>& env) const {
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
  const auto& model = *art->getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  const auto& user_links = art->getUserLinkNames();
  std::map<std::string, std::size_t> object_of_link;
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i)
    object_of_link[user_links[user_index[i]]] = i;
  std::set<std::pair<std::size_t, std::size_t>> checked;
  // Ordering each pair by minmax lets the lookup below ignore which link was named first.
  for (const auto& [a, b] : model.getCollisionPairs()) checked.insert(std::minmax(a, b));
  const auto& acm = *world->getAllowedCollisionMatrix();

  auto candidates = robot->selfPairCandidates();
  // Brings the candidates of one link pair next to each other so that they can form one run; the
  // stable sort keeps their order within it.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
    return std::minmax(x.link_index_a, x.link_index_b) <
           std::minmax(y.link_index_a, y.link_index_b);
  });
  auto pairs = std::make_shared<std::vector<std::pair<std::uint16_t, std::uint16_t>>>();
  auto runs = std::make_shared<std::vector<vamp::collision::Environment<float>::SelfLinkRun>>();
  for (const auto& c : candidates) {
    const auto a = object_of_link.find(std::string(c.link_a));
    const auto b = object_of_link.find(std::string(c.link_b));
    // The match check saw every covered link among the articulation's.
    if (a == object_of_link.end() || b == object_of_link.end()) continue;
    if (!checked.count(std::minmax(a->second, b->second))) continue;
    const auto permission =
        acm.getAllowedCollision(objects[a->second]->name, objects[b->second]->name);
    // A pair without an entry in the matrix stays checked; only an explicit ALLOWED drops it.
    if (permission && *permission == collision_detection::CollisionPermission::ALLOWED) continue;
    const auto index = static_cast<std::uint32_t>(pairs->size());
    // A run covers the half-open range of `pairs` that belongs to one link pair. Three kept
    // candidates of links 1 and 4, then two of links 2 and 5, give the ranges 0 to 3 and 3 to 5.
    if (runs->empty() || runs->back().link_a != c.link_index_a ||
        runs->back().link_b != c.link_index_b)
      runs->push_back({c.link_index_a, c.link_index_b, index, index});
    pairs->emplace_back(c.group_a, c.group_b);
    runs->back().end = index + 1;
  }
  env.self_group_pairs = std::move(pairs);
  env.self_link_runs = std::move(runs);
}

// The covered links that the collision rules let touch no obstacle of the
// environment: world objects, bodies held by other articulations, the links
// of other articulations. Only their inner spheres may refuse a state on
// meeting one.
std::uint64_t VampBackend::innerObstacleLinks() const {
  // Maps link names to collision object names first, because the module knows links by name while
  // the matrix is asked about objects.
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
  const auto& model = *art->getCOALModel();
  const auto& objects = model.getCollisionObjects();
  const auto& user_index = model.getCollisionLinkUserIndices();
  const auto& user_links = art->getUserLinkNames();
  std::map<std::string, std::string> object_of_link;
  for (std::size_t i = 0; i < objects.size() && i < user_index.size(); ++i)
    if (objects[i]) object_of_link[user_links[user_index[i]]] = objects[i]->name;
  std::vector<std::string> obstacles;
  for (const auto& name : world->getObjectNames()) {
    if (world->isObjectAttached(name)) {
      // A body held by the planned arm itself is no obstacle here, and neither is one whose holder
      // is not known.
      const auto body = world->getAttachedObject(name);
      if (!body || !body->getAttachedArticulation() ||
          body->getAttachedArticulation()->getName() == articulation_name)
        continue;
    }
    obstacles.push_back(name);
  }
  for (const auto& name : world->getArticulationNames()) {
    if (name == articulation_name) continue;
    const auto other = world->getArticulation(name);
    if (!other || !other->getCOALModel()) continue;
    for (const auto& link : other->getCOALModel()->getCollisionObjects())
      if (link) obstacles.push_back(link->name);
  }
  const auto& acm = *world->getAllowedCollisionMatrix();
  const auto& names = robot->cover().link_names;
  std::uint64_t out = 0;
  // Bit l stands for covered link l, so links 0 and 2 alone give 5. The mask has 64 bits; a link
  // past that gets none and cannot refuse on inner spheres.
  for (std::size_t l = 0; l < names.size() && l < 64; ++l) {
    const auto it = object_of_link.find(std::string(names[l]));
    if (it == object_of_link.end()) continue;
    // One permitted obstacle is enough to leave the link out, because the mask cannot tell which
    // obstacle a sphere met.
    const bool allowed = std::any_of(obstacles.begin(), obstacles.end(), [&](const auto& o) {
      const auto permission = acm.getAllowedCollision(it->second, o);
      return permission && *permission == collision_detection::CollisionPermission::ALLOWED;
    });
    if (!allowed) out |= std::uint64_t(1) << l;
  }
  return out;
}

// False means that no collision was proven, not that the state is free. A proven state is
// remembered, so later motions that start or end there are refused without a walk.
bool VampBackend::innerRefuses(const State& q) {
  const State joints = jointsOf(q);
  if (surface_proof_.provenLink(*robot, joints).empty() && robot->innerContact(joints).link.empty())
    return false;
  inner_refusals.fetch_add(1, std::memory_order_relaxed);
  colliding_.add(joints);
  return true;
}

bool VampBackend::knownColliding(const State& q) const {
  if (colliding_.empty()) return false;
  // Looks q up as it stands when it has just the arm's joints, which spares a copy on a path taken
  // for both ends of each motion.
  return q.size() == robot->dimension() ? colliding_.contains(q) : colliding_.contains(jointsOf(q));
}

// Call it only for a settled collision: until the next sync, motions touching this state are
// refused with no confirmation.
void VampBackend::noteColliding(const State& q) { colliding_.add(jointsOf(q)); }

void VampBackend::answerWithCoal(const std::string& reason) {
  // Warns on the switch to coal and when the reason changes, so a scene that keeps failing alike
  // does not repeat the message.
  if (!on_coal_ || reason != coal_reason_)
    console::warning() << "Validity backend 'auto': the scene of '" << articulation_name
                       << "' cannot be checked on spheres (" << reason
                       << "); checking it with coal.";
  on_coal_ = true;
  coal_reason_ = reason;
  colliding_.clear();
  // Tried again only once the scene moves, not on every check.
  collectFingerprintSources();
  synced_fingerprint = fingerprint();
  synced_scene_version = world->sceneVersion();
  synced_matrix_revision = world->getAllowedCollisionMatrix()->revision();
  synced_ = true;
}

void VampBackend::refreshIfStale() {
  // The two counters are compared first, since the fingerprint has to walk the tracked poses.
  if (synced_ && world->sceneVersion() == synced_scene_version &&
      world->getAllowedCollisionMatrix()->revision() == synced_matrix_revision &&
      fingerprintMatches())
    return;
  try {
    syncEnvironment();
    // A sync that works again takes the checks back from coal to the spheres.
    on_coal_ = false;
  } catch (const std::runtime_error& e) {
    // Only a std::runtime_error can lead to coal; other exceptions pass through even with fallback
    // on.
    if (!fall_back_to_coal) throw;
    answerWithCoal(e.what());
  }
}

void VampBackend::calibrateEndEffectorFrame() {
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
  // The articulation is moved to its zero position for the measurement, so its joints are saved
  // here and put back at the end.
  const Eigen::VectorXd saved = art->getCurrQpos();
  const std::size_t n = robot->dimension();
  art->setQpos(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n)), false);
  const Eigen::Matrix4d e = art->getCurrEEPose().matrix();
  const Eigen::Matrix4d b = art->getBaseIsometry().matrix();
  const Eigen::Matrix4d k = toEigen(robot->endEffectorFk(State(n, 0.0))).cast<double>();
  // Solves base * kernel pose * correction = articulation pose at zero joints. If the
  // articulation's frame lies 0.1 further along the kernel frame's z axis, the correction is a
  // shift of 0.1 along z. It is reused at all joint values, so the two frames must be rigidly
  // joined.
  ee_correction = rigidInverse(b * k) * e;
  // Restores the exact bottom row, which rounding in the products may have disturbed.
  ee_correction.row(3) << 0, 0, 0, 1;
  if (saved.size() > 0) art->setQpos(saved, true);
}

Eigen::Matrix4d VampBackend::endEffectorPose(const State& q) const {
  const auto art = requireArticulation(world.get(), articulation_name, "VAMP backend");
  // Works from the kernel's kinematics and the current base pose, so the articulation in the world
  // is not moved.
  Eigen::Matrix4d pose = art->getBaseIsometry().matrix() *
                         toEigen(robot->endEffectorFk(q)).cast<double>() * ee_correction;
  pose.row(3) << 0, 0, 0, 1;
  return pose;
}

const std::optional<vamp::collision::Attachment<float>>& VampBackend::syncedAttachment() {
  // Brings the scene up to date first; the reference returned shows new contents after a later
  // sync.
  refreshIfStale();
  return synced_attachment;
}

// Estimates the blocks of a full walk for the counters. A length of 0.6 at resolution 32 on 8
// lanes gives 2.4, rounded up to 3; a motion of no length still counts as one.
std::size_t VampBackend::motionKernelBlocks(const State& a, const State& b) const {
  const std::size_t n = std::min({robot->dimension(), a.size(), b.size()});
  double d2 = 0.0;
  for (std::size_t j = 0; j < n; ++j) d2 += (b[j] - a[j]) * (b[j] - a[j]);
  const double blocks =
      std::ceil(std::sqrt(d2) * double(robot->resolution()) / double(robot->laneCount()));
  return std::max<std::size_t>(static_cast<std::size_t>(blocks), 1);
}

void VampBackend::addSeconds(std::atomic<double>& total, double s) {
  double cur = total.load(std::memory_order_relaxed);
  // A failed exchange loads the current total into `cur`, so the sum is formed again and no
  // thread's time is lost.
  while (!total.compare_exchange_weak(cur, cur + s, std::memory_order_relaxed)) {
  }
}

VampBackend::State VampBackend::jointsOf(const State& q) const {
  const std::size_t n = robot->dimension();
  // Keeps the leading joints the kernels know; a vector that is no longer than that passes
  // unchanged.
  return q.size() > n ? State(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n)) : q;
}

CoalValidityChecker& VampBackend::coal() {
  // Built on first need. It takes over the current stop condition here, because setStopCondition
  // can pass one on only to a checker that exists.
  if (!coal_) {
    coal_ = std::make_shared<CoalValidityChecker>(world, articulation_name);
    coal_->setStopCondition(stopCondition());
  }
  return *coal_;
}

void VampBackend::setStopCondition(const std::optional<StopCondition>& stop) {
  ValidityChecker::setStopCondition(stop);
  if (coal_) coal_->setStopCondition(stop);
}

bool VampBackend::coalState(const State& q) {
  // Meant for a state the spheres have refused. A proven collision ends it before coal is asked
  // and leaves the coal counters alone.
  if (innerRefuses(q)) return false;
  // Creates the checker before the clock starts, so its construction does not count as
  // confirmation time.
  coal();
  const auto t0 = Clock::now();
  coal_confirmations.fetch_add(1, std::memory_order_relaxed);
  const bool valid = coal_->isStateValid(jointsOf(q));
  if (valid)
    coal_overturned.fetch_add(1, std::memory_order_relaxed);
  else
    noteColliding(q);
  addSeconds(coal_seconds, since(t0));
  return valid;
}

// Adds its kernel calls to `blocks` instead of replacing the count, so callers can sum a quick
// walk and its confirmation.
bool VampBackend::confirmedMotion(const State& a, const State& b, std::size_t& blocks,
                                  std::optional<double> refused_at, bool end_tried) {
  // A plan past its stop condition gets the spheres' refusal as it stands.
  if (stopReached()) return false;
  // Makes sure coal_ exists before it is dereferenced in the call below.
  coal();
  const auto answer =
      confirmMotion(*robot, *coal_, jointsOf(a), jointsOf(b), refused_at, &surface_proof_,
                    end_tried);
  blocks += answer.kernel_calls;
  if (answer.inner_refused) inner_refusals.fetch_add(1, std::memory_order_relaxed);
  // The ends are the states a search steps onto again from elsewhere.
  if (answer.collides_at == 1.0) noteColliding(b);
  // Fractions 0 and 1 are the motion's start and end. A collision found in between still refuses
  // the motion but is not remembered.
  if (answer.collides_at == 0.0) noteColliding(a);
  // An answer reached without coal is left out of the coal counters, so these show how often coal
  // was really asked.
  if (!answer.asked_coal) return answer.valid;
  coal_confirmations.fetch_add(1, std::memory_order_relaxed);
  if (answer.valid) coal_overturned.fetch_add(1, std::memory_order_relaxed);
  addSeconds(coal_seconds, answer.coal_seconds);
  return answer.valid;
}

// Each total is loaded on its own, so a reading taken while other threads check may mix values
// from slightly different moments.
ValidityCounters VampBackend::reportedCounters() const {
  ValidityCounters c;
  c.state_checks = state_checks.load();
  c.motion_checks = motion_checks.load();
  c.kernel_blocks = kernel_blocks.load();
  c.seconds = validity_seconds.load();
  c.coal_confirmations = coal_confirmations.load();
  c.coal_overturned = coal_overturned.load();
  c.coal_seconds = coal_seconds.load();
  return c;
}

// Clears the shared totals but not counters_, which the checks fill separately.
void VampBackend::resetReportedCounters() {
  state_checks = 0;
  motion_checks = 0;
  kernel_blocks = 0;
  validity_seconds = 0.0;
  coal_confirmations = 0;
  coal_overturned = 0;
  coal_seconds = 0.0;
  inner_refusals = 0;
}

// Gives the spheres' verdict without confirmation and counts nothing. While the scene is on coal,
// coal answers here too.
bool VampBackend::isStateValidOnSpheres(const State& q) {
  refreshIfStale();
  if (on_coal_) return coal().isStateValid(jointsOf(q));
  return robot->isStateValid(q);
}

bool VampBackend::isStateValid(const State& q, const ValidityRequest& request) {
  refreshIfStale();
  if (on_coal_) return coal().isStateValid(jointsOf(q));
  const auto t0 = Clock::now();
  bool valid = robot->isStateValid(q);
  // The request's own wish goes before the backend's setting. Coal is asked about refusals alone,
  // so what the spheres call free costs no confirmation.
  if (!valid && request.confirm_refusals.value_or(confirm_collisions_with_coal)) {
    valid = coalState(q);
  }
  const double s = since(t0);
  state_checks.fetch_add(1, std::memory_order_relaxed);
  kernel_blocks.fetch_add(1, std::memory_order_relaxed);
  addSeconds(validity_seconds, s);
  counters_.state_checks += 1;
  // One kernel block tests a full set of lanes at once, so a single state counts as laneCount
  // configurations.
  counters_.configurations += robot->laneCount();
  counters_.seconds += s;
  return valid;
}

bool VampBackend::isMotionValid(const State& a, const State& b, const ValidityRequest& request) {
  // Past the plan's stop condition nothing more is shown free.
  if (stopReached()) return false;
  refreshIfStale();
  if (on_coal_) return coal().isMotionValid(jointsOf(a), jointsOf(b));
  const auto t0 = Clock::now();
  std::size_t blocks = 0;
  const bool confirm = request.confirm_refusals.value_or(confirm_collisions_with_coal);
  bool valid = false;
  // A remembered end settles the motion with no walk, and it adds no blocks to the counters.
  if (knownColliding(a) || knownColliding(b)) {
    valid = false;
  } else if (!confirm) {
    valid = robot->isMotionValid(a, b);
    // This kernel call returns only a verdict, so the blocks are estimated from the motion's
    // length, even if it was refused early.
    blocks = motionKernelBlocks(a, b);
  } else {
    // The stopping walk first, as a batch takes it: a motion refused where
    // its state really collides (inner spheres, or coal on that one state)
    // is settled there, without walking the rest of it to the end.
    const auto quick = robot->areMotionsValid({{a, b}});
    blocks += quick.kernel_calls;
    // Where the quick walk stopped is handed on, so that confirming can begin at the refused
    // state; without such a place it gets nullopt.
    valid = quick.valid[0] ||
            confirmedMotion(a, b, blocks,
                            quick.refused_at.empty() ? std::nullopt
                                                     : std::optional<double>(quick.refused_at[0]));
  }
  const double s = since(t0);
  motion_checks.fetch_add(1, std::memory_order_relaxed);
  kernel_blocks.fetch_add(blocks, std::memory_order_relaxed);
  addSeconds(validity_seconds, s);
  counters_.motion_checks += 1;
  counters_.configurations += blocks * robot->laneCount();
  counters_.seconds += s;
  return valid;
}

std::vector<bool> VampBackend::areStatesValid(const std::vector<State>& states) {
  refreshIfStale();
  if (on_coal_) {
    std::vector<bool> valid;
    // Coal answers one state at a time, and these calls stay out of this backend's own counters.
    for (const auto& q : states) valid.push_back(coal().isStateValid(jointsOf(q)));
    return valid;
  }
  const auto t0 = Clock::now();
  auto batch = robot->areStatesValid(states);
  if (confirm_collisions_with_coal)
    for (std::size_t i = 0; i < states.size(); ++i)
      if (!batch.valid[i]) batch.valid[i] = coalState(states[i]);
  const double s = since(t0);
  state_checks.fetch_add(states.size(), std::memory_order_relaxed);
  kernel_blocks.fetch_add(batch.kernel_calls, std::memory_order_relaxed);
  addSeconds(validity_seconds, s);
  counters_.state_checks += states.size();
  counters_.configurations += batch.kernel_calls * robot->laneCount();
  counters_.seconds += s;
  return std::move(batch.valid);
}

// Tests the end states of the open motions in one batch and removes those whose end is proven to
// collide. An end refused by the outer spheres alone stays open, since coal may still find it
// free.
void VampBackend::refuseCollidingEnds(const std::vector<Motion>& motions,
                                      std::vector<std::size_t>& open, std::size_t& blocks) {
  if (open.empty()) return;
  std::vector<State> ends;
  ends.reserve(open.size());
  for (const std::size_t i : open) ends.push_back(jointsOf(motions[i].second));
  const auto at_table = robot->areStatesValid(ends);
  blocks += at_table.kernel_calls;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < open.size(); ++k)
    // Both proofs lie inside the spheres at the table radii.
    if (at_table.valid[k] || !innerRefuses(ends[k])) open[kept++] = open[k];
  open.resize(kept);
}

std::vector<bool> VampBackend::areMotionsValid(const std::vector<Motion>& motions,
                                               const ValidityRequest& request) {
  // Past the stop condition each motion gets false, so the result still has one entry per motion.
  if (stopReached()) return std::vector<bool>(motions.size(), false);
  refreshIfStale();
  if (on_coal_) {
    std::vector<bool> valid;
    for (const auto& [a, b] : motions)
      valid.push_back(coal().isMotionValid(jointsOf(a), jointsOf(b)));
    return valid;
  }
  const auto t0 = Clock::now();
  const bool confirm = request.confirm_refusals.value_or(confirm_collisions_with_coal);
  // Motions from or onto a state known to collide are refused as they are;
  // the rest go to the spheres, in their order.
  std::vector<std::size_t> asked;
  std::vector<Motion> rest;
  asked.reserve(motions.size());
  for (std::size_t i = 0; i < motions.size(); ++i)
    if (!knownColliding(motions[i].first) && !knownColliding(motions[i].second)) asked.push_back(i);
  // A search's step ends inside an obstacle in most of the motions refused
  // (wA* on the Fetch): one block of ends and the proofs there settle them
  // without a walk, where a walk would stop short of the end and leave
  // confirming the refusal to the proofs and coal.
  std::size_t end_blocks = 0;
  // Trying the ends first is of use only when refusals get confirmed; otherwise the spheres'
  // refusal already stands.
  const bool ends_first = confirm && request.ends_first;
  if (ends_first) refuseCollidingEnds(motions, asked, end_blocks);
  if (asked.size() < motions.size()) {
    rest.reserve(asked.size());
    for (const std::size_t i : asked) rest.push_back(motions[i]);
  }
  // Uses the caller's list directly when nothing was filtered out, which spares copying the
  // motions.
  const std::vector<Motion>& sent = asked.size() < motions.size() ? rest : motions;
  auto batch = robot->areMotionsValid(sent);
  batch.kernel_calls += end_blocks;
  if (confirm)
    for (std::size_t k = 0; k < sent.size(); ++k)
      if (!batch.valid[k])
        batch.valid[k] = confirmedMotion(
            sent[k].first, sent[k].second, batch.kernel_calls,
            k < batch.refused_at.size() ? std::optional<double>(batch.refused_at[k]) : std::nullopt,
            ends_first);
  // Motions left out keep this false. With motion 1 of four left out, `asked` is 0, 2, 3 and the
  // third answer goes to motion 3.
  std::vector<bool> valid(motions.size(), false);
  for (std::size_t k = 0; k < sent.size(); ++k) valid[asked[k]] = batch.valid[k];
  const double s = since(t0);
  // Counts all motions asked about, including those refused without a walk.
  motion_checks.fetch_add(motions.size(), std::memory_order_relaxed);
  kernel_blocks.fetch_add(batch.kernel_calls, std::memory_order_relaxed);
  addSeconds(validity_seconds, s);
  counters_.motion_checks += motions.size();
  counters_.configurations += batch.kernel_calls * robot->laneCount();
  counters_.seconds += s;
  return valid;
}

// No value means no contact. A refusal that coal overturned counts as free, just as in
// isStateValid.
std::optional<std::pair<std::string, std::string>> VampBackend::findContact(const State& joints) {
  // Brings the sphere scene up to date; with coal confirming, a refusal is
  // coal's. What the spheres call free is free, so coal is not asked then.
  if (isStateValid(joints)) return std::nullopt;
  // Coal names the pair in contact.
  if (confirm_collisions_with_coal || on_coal_) return coal().findContact(jointsOf(joints));
  // The sphere kernels tell that something is touched, not what.
  return std::make_pair(articulation_name, std::string("VAMP environment"));
}

bool VampBackend::isPathValid(const std::vector<State>& path) {
  refreshIfStale();
  // A path without states is valid; the test must come before front() is read.
  if (path.empty()) return true;
  if (on_coal_) {
    if (!coal().isStateValid(jointsOf(path.front()))) return false;
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
      if (!coal().isMotionValid(jointsOf(path[i]), jointsOf(path[i + 1]))) return false;
    return true;
  }
  const bool confirm = confirm_collisions_with_coal;
  // The first state is checked on its own, which is also the whole check for a path of one state.
  if (!robot->isStateValid(path.front()) && !(confirm && coalState(path.front()))) return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    motion_checks.fetch_add(1, std::memory_order_relaxed);
    std::size_t blocks = 0;
    // Goes straight to the confirmed check without a quick walk, so no place of refusal is handed
    // on.
    const bool valid = confirm ? confirmedMotion(path[i], path[i + 1], blocks)
                               : robot->isMotionValid(path[i], path[i + 1]);
    if (!confirm) blocks = motionKernelBlocks(path[i], path[i + 1]);
    kernel_blocks.fetch_add(blocks, std::memory_order_relaxed);
    if (!valid) return false;
  }
  return true;
}

VampRobotInterface::RrtConnectResult VampBackend::planRrtConnect(
    const State& start, const State& goal, const VampRobotInterface::RrtConnectOptions& options) {
  refreshIfStale();
  // The planner runs inside the sphere kernels, so there is no coal answer to fall back on.
  if (on_coal_)
    throw std::runtime_error("vamp_rrtc: the scene of '" + articulation_name +
                             "' cannot be checked on spheres (" + coal_reason_ + ").");
  const auto t0 = Clock::now();
  // Steps out of an end must pass the same confirmation as other motions. Their kernel blocks are
  // dropped here and do not reach the counters.
  const CertifiedMotion certified = [this](const State& a, const State& b) {
    std::size_t blocks = 0;
    return confirmedMotion(a, b, blocks);
  };
  VampRobotInterface::RrtConnectResult failed;
  // A grasp lies within the cover's tolerance of the shelf or the object:
  // the spheres refuse it, or most steps out of it, and a tree rooted there
  // does not grow. The plan runs between states a certified way out of the
  // ends, and the ways join it on either side.
  auto leave = [&](const char* end, const State& q) -> std::optional<std::vector<State>> {
    // Gives the states that lead out of an end. An empty way means planning can root at the end
    // itself, while no value means the end cannot be left.
    if (auto escape = escapeEnd(*robot, certified, q)) return std::move(escape->way);
    const auto link = robot->linkTouchingObstacles(q);
    failed.failure = std::string("the ") + end + " cannot be left: its spheres touch " +
                     (link.empty() ? std::string("the arm itself")
                                   : "an obstacle at link '" + std::string(link) + "'") +
                     " and no certified step out of it was found";
    failed.solve_time = since(t0);
    return std::nullopt;
  };
  const State from = jointsOf(start), to = jointsOf(goal);
  // Ends the spheres call free are planned from as they are first, with a
  // tenth of the iterations: most grasps connect at once, while a walk out
  // of a boxed-in end costs certified steps (coal among them), and even
  // telling whether an end is boxed in costs more than most plans. The walk
  // and the rest of the iterations, on fresh samples, come after that.
  std::size_t spent = 0;
  if (robot->isStateValid(from) && robot->isStateValid(to)) {
    auto first = options;
    // A cap of 50000 allows 5000 here; a cap below 10 would round to 0, so at least one iteration
    // is kept.
    first.max_iterations = std::max<std::size_t>(1, options.max_iterations / 10);
    const double before = since(t0);
    auto tried = robot->planRrtConnect(from, to, first);
    tried.solve_time += before;  // the kit's own time leaves its simplification out
    const bool out_of_time = options.time_limit > 0.0 && since(t0) >= options.time_limit;
    // Returns a failed first try as well when time is up or a stop was asked for, since the walk
    // out would only cost more.
    if (tried.solved || out_of_time ||
        (options.should_stop && options.should_stop(options.stop_context)))
      return tried;
    spent = tried.iterations;
  }
  failed.iterations = spent;
  const auto head = leave("start", from);
  if (!head) return failed;
  const auto tail = leave("goal", to);
  if (!tail) return failed;
  const double escape_seconds = since(t0);
  auto rest = options;
  // The min keeps the unsigned difference from wrapping around. After 5000 of 50000 iterations,
  // 45000 remain.
  rest.max_iterations = options.max_iterations - std::min(spent, options.max_iterations);
  rest.rng_skip = options.rng_skip + spent;  // each iteration draws one sample
  if (options.time_limit > 0.0)
    rest.time_limit = std::max(options.time_limit - escape_seconds, 1e-9);
  auto result = robot->planRrtConnect(head->empty() ? from : head->back(),
                                      tail->empty() ? to : tail->back(), rest);
  result.solve_time += escape_seconds;
  result.iterations += spent;
  if (!result.solved) {
    // The second run knows only its reduced cap, so the message is rewritten with the one the
    // caller gave.
    if (spent > 0 && result.iterations >= options.max_iterations)
      result.failure =
          "the iteration cap of " + std::to_string(options.max_iterations) + " was reached";
    return result;
  }
  if (!head->empty()) {
    // The path starts at the way's last state already.
    result.path.insert(result.path.begin(), head->begin(), head->end() - 1);
    result.path.insert(result.path.begin(), from);
  }
  if (!tail->empty()) {
    // The way leads from the goal outwards, so it is added in reverse. For the way X, Y the path
    // already ends at Y, so X follows and then the goal.
    result.path.insert(result.path.end(), tail->rbegin() + 1, tail->rend());
    result.path.push_back(to);
  }
  // The joined ways made the path longer, so its length is summed again as straight distances in
  // joint space.
  result.path_length = 0.0;
  for (std::size_t i = 0; i + 1 < result.path.size(); ++i) {
    double d2 = 0.0;
    for (std::size_t j = 0; j < result.path[i].size(); ++j)
      d2 += (result.path[i + 1][j] - result.path[i][j]) * (result.path[i + 1][j] - result.path[i][j]);
    result.path_length += std::sqrt(d2);
  }
  return result;
}

// The number of joints the kernels take; longer states are cut to it by jointsOf.
std::size_t VampBackend::dimension() const { return robot->dimension(); }

}  // namespace qel::vamp_backend
