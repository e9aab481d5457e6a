/*
 * Ties one planning world, one object grid and the current planner together behind a single
 * facade. `makePlanner` resolves the validity backend and the planner name, then lets the
 * planner's descriptor build the planner and fill the single-agent or multi-agent cache; the
 * planning calls work from those caches, so it has to come first. Scene edits and kinematic
 * queries are handed to short-lived helpers over the shared world and grid. Planners are built on
 * the current grid, so changing the grid discards planner and caches and `makePlanner` is needed
 * again. Background work is finished before the single-agent cache is replaced or released.
 */
#include "planner_interface/planner_interface.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_arm_validity.h"
#include "action_space/validity/validity_backend_registry.h"
#include "common/console.h"
#include "heuristics/bfs_heuristic.h"
#include "kinematics/utils.h"
#include "planner_interface/articulation_kinematics.h"
#include "planner_interface/multi_agent_plan.h"
#include "planner_interface/planner_interface_internal.h"
#include "planner_interface/planning_stats.h"
#include "planner_interface/scene_editor.h"
#include "planner_interface/single_agent_plan.h"
#include "planners/multi_agent_factories.h"
#include "planners/plan_space.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/planners/planner.h"
#include "world/planning_world.h"

namespace qel {

namespace planner_interface_detail {

std::vector<BFSHeuristic*> collectBfsHeuristics(const SingleAgentPlanningConfiguration& cache) {
  return bfsHeuristicsOf(cache);
}

// The pointer is borrowed from the cache and is null when the cache has no plan space, which
// callers have to test for.
PlanSpace* planSpaceOf(const SingleAgentPlanningConfiguration& cache) {
  return cache.plan_space.get();
}

}  // namespace planner_interface_detail

using namespace planner_interface_detail;

namespace {

// The backend's checker answers every check of the space and its multi-arm
// queries; one with kinematics of its own also answers the end-effector
// queries that need no world and the forward kinematics of the cache's BFS
// heuristics. An arm already on a backend that keeps its checker keeps it.
void configureSingleAgentValidityBackend(const SingleAgentPlanningConfiguration& cache,
                                         const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                         const std::string& articulation_name,
                                         const ValidityBackend& backend, bool from_auto) {
  PlanSpace* const space = planSpaceOf(cache);
  if (!space) {
    throw std::runtime_error(
        "Cannot configure validity backend: unsupported single-agent action space type.");
  }
  // The checker is replaced unless the backend keeps its checkers and the present one already
  // belongs to it. The multi-arm checker is set in the same step because it is built from the new
  // checker; a backend without a factory for it sets null, so the previous backend's one does not
  // linger.
  if (!backend.keeps_checker ||
      !ValidityBackendRegistry::instance().isOf(backend, *space->validity().validityChecker())) {
    auto checker = backend.make_checker(world, articulation_name, from_auto);
    space->validity().setValidityChecker(checker);
    space->validity().setMultiArmChecker(
        backend.make_multi_arm_checker
            ? backend.make_multi_arm_checker(world, articulation_name, checker)
            : nullptr);
  }
  // The memo's answers may have come from another checker.
  space->validity().clearValidityCache();
  // Read back from the space and not taken from the branch above, since an arm that kept its
  // checker never made a new one here.
  const std::shared_ptr<ValidityChecker> checker = space->validity().validityChecker();
  if (!checker->hasOwnKinematics()) {
    // Functions installed for an earlier backend would go on answering with that backend's
    // kinematics, so the arm and the heuristics are both cleared before returning.
    space->arm().setEndEffectorPoseFn(nullptr);
    for (BFSHeuristic* h : collectBfsHeuristics(cache)) h->clearEEPoseFunction();
    return;
  }
  // The lambda captures the shared pointer by value, so the checker stays alive as long as the arm
  // can still call it, even after the space has been given another one.
  space->arm().setEndEffectorPoseFn([checker](const StateType& q, std::vector<double>& pose_out) {
    utils::poseVectorOf(checker->endEffectorPose(q), pose_out);
  });
  auto checkerForwardKinematics = [checker](const std::vector<double>& q) {
    return checker->endEffectorPose(q);
  };
  // The heuristics get the same forward kinematics as the arm, so that distances looked up for a
  // configuration refer to the same end-effector position the arm's own queries see.
  for (BFSHeuristic* h : collectBfsHeuristics(cache))
    h->setEEPoseFunction(checkerForwardKinematics);
}

const std::string* stringValue(const PlannerContext& context, const std::string& key) {
  return findStringSetting(context, key);
}

// Puts the separator before each name but the first, so {"a", "b"} becomes "a, b" and an empty
// list an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

// Throws `std::invalid_argument` at the first field that breaks its rule, naming the calling
// operation, the field and the value. The order is sizes and resolution, then origins, then
// `max_distance`, so a configuration with several bad fields reports just the first.
void checkGridConfig(const dova::GridConfig& config, const std::string& operation) {
  auto fail = [&operation](const std::string& field, const std::string& rule, double value) {
    std::ostringstream msg;
    msg << operation << ": GridConfig " << field << " must be " << rule << ", got " << value;
    throw std::invalid_argument(msg.str());
  };
  const std::pair<const char*, double> positive[] = {{"size_x", config.size_x},
                                                     {"size_y", config.size_y},
                                                     {"size_z", config.size_z},
                                                     {"resolution", config.resolution}};
  for (const auto& [field, value] : positive) {
    // A zero or negative resolution must not get further, since sizes are divided by it when cells
    // are counted. The finite test is needed beside the comparison because infinity is greater
    // than zero.
    if (!(std::isfinite(value) && value > 0.0)) fail(field, "positive and finite", value);
  }
  const std::pair<const char*, double> finite[] = {
      {"origin_x", config.origin_x}, {"origin_y", config.origin_y}, {"origin_z", config.origin_z}};
  for (const auto& [field, value] : finite) {
    if (!std::isfinite(value)) fail(field, "finite", value);
  }
  // Zero is allowed here, unlike for the sizes and the resolution.
  if (!(std::isfinite(config.max_distance) && config.max_distance >= 0.0)) {
    fail("max_distance", "finite and non-negative", config.max_distance);
  }
}

// Delegates so that the default configuration passes the same check as one given by a caller.
PlannerInterface::PlannerInterface() : PlannerInterface(dova::GridConfig{}) {}

// The configuration is refused before anything is made; the world is made
// before the grid, as the members are declared.
PlannerInterface::PlannerInterface(const dova::GridConfig& config)
    : planning_world_((checkGridConfig(config, "PlannerInterface"),
                       std::make_shared<PlanningWorldTpl<double>>())),
      object_grid_(config) {}

PlannerInterface::~PlannerInterface() {
  // A failure of background work has no caller left to reach: it is
  // reported, and the facade still goes down in order.
  try {
    // Comes before any release, because the work may still be using what the cache owns. The call
    // can throw, and an exception leaving a destructor would end the program, hence the two
    // handlers.
    finishBackgroundWork();
  } catch (const std::exception& e) {
    console::info(std::cerr) << "PlannerInterface: background work failed: " << e.what();
  } catch (...) {
    console::info(std::cerr) << "PlannerInterface: background work failed";
  }
  // Users go before what they use: the planner, then the caches with their spaces and heuristics,
  // then the grid, and the world last.
  planner_.reset();
  single_agent_cache_.reset();
  multi_agent_cache_.reset();
  object_grid_.release();
  planning_world_.reset();
}

void PlannerInterface::finishBackgroundWork() {
  // Without a cache or an action space there is nothing that could be running, so this can be
  // called at any time, also before the first `makePlanner` and after `reset`.
  if (!single_agent_cache_ || !single_agent_cache_->action_space) return;
  // The multi-graph action space runs work between calls (its root
  // preparation thread); an error of that work is raised here.
  if (single_agent_cache_->plan_space) single_agent_cache_->plan_space->finishBackgroundWork();
}

namespace {

// The planned flags of some articulations, put back unless kept.
class PlannedFlags {
 public:
  // Records the flags at construction, so it must be made before they are changed. Names the world
  // does not know are skipped. A name given twice is recorded twice with the same value, which
  // makes the second restore harmless.
  PlannedFlags(PlanningWorldTpl<double>& world, const std::vector<std::string>& names)
      : world_(world) {
    for (const auto& name : names) {
      if (world.hasArticulation(name))
        before_.emplace_back(name, world.isArticulationPlanned(name));
    }
  }
  // Runs on each way out of the scope, exceptions included. The articulation is looked up again
  // because the world may have changed since its flag was recorded.
  ~PlannedFlags() {
    if (kept_) return;
    for (const auto& [name, planned] : before_) {
      if (world_.hasArticulation(name)) world_.setArticulationPlanned(name, planned);
    }
  }
  // A copy would carry its own `kept_` and could put the old flags back after the original had
  // been told to keep the new ones.
  PlannedFlags(const PlannedFlags&) = delete;
  PlannedFlags& operator=(const PlannedFlags&) = delete;
  void keep() { kept_ = true; }

 private:
  // Held by reference, so the world must outlive this object; in `makePlanner` the facade's own
  // pointer sees to that.
  PlanningWorldTpl<double>& world_;
  std::vector<std::pair<std::string, bool>> before_;
  bool kept_ = false;
};

}  // namespace

// Checks what it can before touching the present planner: the backend name, the joint limit
// tolerance and the planner's name and kind are settled first, so a refusal on any of them leaves
// the old planner and cache in use. One name selects the single-agent branch, several the
// multi-agent one, and a planner registered for the other kind is refused.
void PlannerInterface::makePlanner(std::vector<std::string>& articulation_names,
                                   PlannerContext& context) {
  if (articulation_names.empty()) {
    throw std::runtime_error("At least one articulation must be provided.");
  }
  // A refused call leaves every planned flag as it was.
  PlannedFlags flags(*planning_world_, articulation_names);
  // Marked before the backend is chosen and the planner built, since both are handed this world
  // and should see the arms as planned.
  for (const auto& name : articulation_names) planning_world_->setArticulationPlanned(name, true);

  const std::string* id_text = stringValue(context, "planner_id");
  const std::string planner_id = id_text ? *id_text : std::string();
  const auto& backends = ValidityBackendRegistry::instance();
  const std::string* backend_text = stringValue(context, "validity_backend");
  // A missing setting means the registry's fallback backend, which is not the same as asking for
  // the automatic choice: only the automatic name sets `from_auto`.
  std::string backend = backend_text ? *backend_text : backends.fallback().name;
  const bool from_auto = backend == ValidityBackendRegistry::automaticName();
  if (from_auto) {
    const auto choice = backends.chooseAuto(planning_world_, articulation_names);
    backend = choice.name;
    console::info() << "Validity backend 'auto' resolved to '" << backend << "' for ["
                    << joined(articulation_names) << "].";
    if (!choice.reason.empty()) {
      console::warning() << "Validity backend 'auto' checks with " << backend << ": "
                         << choice.reason;
    }
  }
  const ValidityBackend& chosen = backends.at(backend);  // refuses an unknown name
  // Writes the resolved name into the caller's context, where the planner factories find a
  // concrete backend instead of the automatic name. A caller that passes the same context again
  // therefore asks for this backend by name, and no new automatic choice is made.
  context["validity_backend"] = backend;
  readJointLimitTolerance(context);  // refused here, before the old planner goes

  const PlannerDescriptor* planner = findPlanner(planner_id);
  if (articulation_names.size() == 1) {
    if (!planner || planner->agents != AgentKind::kSingle) {
      throw std::runtime_error("Unknown planner: " + planner_id);
    }
    // The factory is about to replace the cache that background work may be reading. An error of
    // that work is raised here, with the old planner still in place and the planned flags put
    // back.
    finishBackgroundWork();
    planner_ = planner->make_single(articulation_names.front(), context, planning_world_,
                                    object_grid_.grid(), single_agent_cache_);
    // The factory fills the cache through its last argument; the steps below dereference it, so a
    // planner that leaves it null is refused here.
    if (!single_agent_cache_) {
      throw std::runtime_error("makePlanner: planner '" + planner_id + "' left no planner cache.");
    }
    // The cache remembers which planner built it, so code that is later given just the cache can
    // tell.
    single_agent_cache_->descriptor = planner;
    configureSingleAgentValidityBackend(*single_agent_cache_, planning_world_,
                                        articulation_names.front(), chosen, from_auto);
    // Reached only after the backend is configured too: an exception from the factory or from that
    // step still puts the flags back.
    flags.keep();
    return;
  }

  // Asked only for several arms, so a backend that refuses them remains usable for one. A
  // non-empty text is both the refusal and the message.
  if (!chosen.multi_agent_refusal.empty()) throw std::runtime_error(chosen.multi_agent_refusal);
  if (!planner || planner->agents != AgentKind::kMulti) {
    throw std::runtime_error("Multi-agent planner name not supported: " + planner_id);
  }
  // Only the multi-agent cache is passed on. A single-agent cache from an earlier call stays as it
  // is, so `getActiveValidityBackend` goes on answering from that one.
  planner_ = planner->make_multi(articulation_names, context, planning_world_,
                                 object_grid_.grid(), multi_agent_cache_);
  if (multi_agent_cache_) multi_agent_cache_->descriptor = planner;
  flags.keep();
}

std::vector<std::string> PlannerInterface::getAvailableValidityBackends() const {
  return ValidityBackendRegistry::instance().names();
}

std::vector<std::string> PlannerInterface::getVampSupportedRobots() const {
  const ValidityBackend* spheres = ValidityBackendRegistry::instance().robotSupportReporter();
  // No backend that reports robots, or one without a list, gives an empty result instead of an
  // error.
  if (!spheres || !spheres->supported_robots) return {};
  return spheres->supported_robots();
}

bool PlannerInterface::isRobotVampSupported(const std::string& articulation_name) const {
  const ValidityBackend* spheres = ValidityBackendRegistry::instance().robotSupportReporter();
  if (!spheres) return false;
  try {
    // The backend answers with a reason when it cannot take the robot, so no reason means
    // supported; a backend without that function counts as supporting it. An exception, whatever
    // its type, is answered with false, which keeps this a plain yes-or-no query.
    return !spheres->support_reason || !spheres->support_reason(planning_world_, articulation_name);
  } catch (...) {
    return false;
  }
}

std::string PlannerInterface::getActiveValidityBackend() const {
  const auto& backends = ValidityBackendRegistry::instance();
  if (!single_agent_cache_ || !single_agent_cache_->action_space) return "none";
  // The checker in use is asked for its backend, so the answer follows what is really installed
  // and not the name once requested. A cache without a plan space has no checker to ask and is
  // reported as the fallback.
  if (const PlanSpace* space = planSpaceOf(*single_agent_cache_)) {
    return backends.of(*space->validity().validityChecker()).name;
  }
  return backends.fallback().name;
}

Trajectory PlannerInterface::Plan(const std::vector<double>& start,
                                  const utils::GoalConstraint<double>& goal) {
  SingleAgentPlan plan(*planning_world_, single_agent_cache_);
  // The figures of this plan, as far as it got, also when it raises.
  auto keepFigures = [this, &plan] {
    // Copies the figures into members because `plan` is local to the call, while the statistics
    // are asked for after it has ended.
    const PostProcessFigures& figures = plan.figures();
    postprocess_time_ = figures.time;
    postprocess_start_edge_invalid_ = figures.start_edge_invalid;
    postprocess_vamp_time_ = figures.backend_time;
    postprocess_vamp_motion_checks_ = figures.backend_motion_checks;
    postprocess_backend_ = figures.backend;
  };
  // Copied once before the run, so the figures of the previous plan are already gone if this one
  // fails early.
  keepFigures();
  Trajectory trajectory;
  try {
    // The counter reset is passed as a callback, which leaves it to the plan to decide at what
    // point of its run counting starts afresh.
    trajectory = plan.run(start, goal, [this] { resetWorkCounters(); });
  } catch (...) {
    // Brings over what was measured up to the failure, then lets the same exception go on to the
    // caller.
    keepFigures();
    throw;
  }
  keepFigures();
  // An unsolved plan gets no success line, but its trajectory is still returned, so callers have
  // to look at the result itself.
  if (plan.solved()) {
    console::success() << "[KOVA]: Planning completed in " << getPlanningStats().time << " sec.";
  }
  return trajectory;
}

std::map<std::string, Trajectory> PlannerInterface::planMultiAgent(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  // The plan object lives for this one call and shares the world and the cache; what lasts between
  // calls stays in those two.
  return MultiAgentPlan(planning_world_, multi_agent_cache_).run(start_states, goal_constraints);
}

std::map<std::string, std::vector<std::vector<double>>> PlannerInterface::planMultiAgentECBS(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  // Names the planner it expects, so a cache built by another one, xECBS for instance, is refused
  // instead of searched with. The result is the timed paths before any shortcutting, unlike that
  // of `planMultiAgent`.
  return MultiAgentPlan(planning_world_, multi_agent_cache_)
      .search(ecbsPlanner(), start_states, goal_constraints);
}

std::map<std::string, std::vector<std::vector<double>>> PlannerInterface::planMultiAgentXECBS(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  return MultiAgentPlan(planning_world_, multi_agent_cache_)
      .search(xecbsPlanner(), start_states, goal_constraints);
}

// ---- statistics ----

PlanningStatistics PlannerInterface::statistics() const {
  // Made anew for each query from the current cache, which may be null, and the figures last kept
  // by `Plan`. The cache pointer is borrowed, so the object should not be held across a call that
  // replaces the cache.
  return PlanningStatistics(single_agent_cache_.get(),
                            {postprocess_time_, postprocess_start_edge_invalid_,
                             postprocess_vamp_time_, postprocess_vamp_motion_checks_,
                             postprocess_backend_});
}

PlannerStats PlannerInterface::getPlanningStats() const {
  return statistics().plannerStats(planner_);
}

void PlannerInterface::addWorkCounters(PlannerStats& stats) const {
  statistics().addWorkCounters(stats);
}

// Can be const because the facade's own members do not change; the post-processing figures kept by
// `Plan` are not touched either.
void PlannerInterface::resetWorkCounters() const { statistics().resetWorkCounters(); }

// ---- kinematic queries ----

ArticulationKinematics PlannerInterface::kinematics() const {
  // Works on the facade's live world by reference and is made per call, so it sees the latest
  // articulations and has nothing to refresh after an edit.
  return ArticulationKinematics(*planning_world_);
}

Pose<double> PlannerInterface::computeFK(const std::string& articulation_name,
                                         const Eigen::VectorXd& qpos) const {
  return kinematics().computeFK(articulation_name, qpos);
}

bool PlannerInterface::computeIK(const std::string& articulation_name,
                                 const std::vector<double>& target, std::vector<double> seed,
                                 std::vector<double>& solution) const {
  // `seed` is taken by value, so the caller's vector is untouched and this copy can be moved on.
  return kinematics().computeIK(articulation_name, target, std::move(seed), solution);
}

bool PlannerInterface::computeIK(const std::string& articulation_name, const Pose<double>& target,
                                 std::vector<double> seed, std::vector<double>& solution) const {
  return kinematics().computeIK(articulation_name, target, std::move(seed), solution);
}

Pose<double> PlannerInterface::getLinkPose(const std::string& articulation_name,
                                           const std::string& link_name) const {
  return kinematics().getLinkPose(articulation_name, link_name);
}

std::vector<std::string> PlannerInterface::getActiveJointNames(
    const std::string& articulation_name) const {
  return kinematics().getActiveJointNames(articulation_name);
}

std::vector<double> PlannerInterface::getQpos(const std::string& articulation_name) const {
  return kinematics().getQpos(articulation_name);
}

std::vector<std::string> PlannerInterface::getMoveGroupJointNames(
    const std::string& articulation_name) const {
  return kinematics().getMoveGroupJointNames(articulation_name);
}

std::vector<std::string> PlannerInterface::getMoveGroupJointTypes(
    const std::string& articulation_name) const {
  return kinematics().getMoveGroupJointTypes(articulation_name);
}

Eigen::MatrixXd PlannerInterface::getMoveGroupJointLimits(
    const std::string& articulation_name) const {
  return kinematics().getMoveGroupJointLimits(articulation_name);
}

std::vector<std::string> PlannerInterface::getGripperJointNames(
    const std::string& articulation_name) const {
  return kinematics().getGripperJointNames(articulation_name);
}

void PlannerInterface::setGripperQpos(const std::string& articulation_name,
                                      const Eigen::VectorXd& gripper_qpos) const {
  // Const here covers the pointer to the world and not the world itself, which is why a setter can
  // be offered on a const facade.
  kinematics().setGripperQpos(articulation_name, gripper_qpos);
}

std::size_t PlannerInterface::getLinkIndex(const std::string& articulation_name,
                                           const std::string& link_name) const {
  return kinematics().getLinkIndex(articulation_name, link_name);
}

std::vector<std::string> PlannerInterface::getLinkNames(
    const std::string& articulation_name) const {
  return kinematics().getLinkNames(articulation_name);
}

Eigen::MatrixXd PlannerInterface::getJacobian(const std::string& articulation_name,
                                              const std::string& link_name, bool local,
                                              bool move_group_only) const {
  return kinematics().getJacobian(articulation_name, link_name, local, move_group_only);
}

Eigen::MatrixXd PlannerInterface::computeJacobian(const std::string& articulation_name,
                                                  const Eigen::VectorXd& qpos,
                                                  const std::string& link_name, bool local,
                                                  bool move_group_only) const {
  return kinematics().computeJacobian(articulation_name, qpos, link_name, local,
                                      move_group_only);
}

Eigen::VectorXd PlannerInterface::computeJointVelocities(const std::string& articulation_name,
                                                         const std::string& link_name,
                                                         const Eigen::Matrix<double, 6, 1>& twist,
                                                         double damping, bool local) const {
  return kinematics().computeJointVelocities(articulation_name, link_name, twist, damping, local);
}

double PlannerInterface::getManipulability(const std::string& articulation_name,
                                           const std::string& link_name) const {
  return kinematics().getManipulability(articulation_name, link_name);
}

// ---- scene editing and grid upkeep ----

SceneEditor PlannerInterface::scene() { return SceneEditor(*planning_world_, object_grid_); }

void PlannerInterface::registerObjectVoxelization(const std::string& name,
                                                  const Eigen::Isometry3d& pose,
                                                  Voxelizer voxelizer) {
  // The points are made before the install begins, so a voxelizer that throws leaves the grid and
  // any record under this name as they were. The world is not changed: a name it does not know as
  // an object would be taken for a leftover by `dropObjectsMissingFrom`.
  object_grid_.installObjectVoxelization(
      name, object_grid_.makeObjectVoxelization(pose, std::move(voxelizer)));
}

void PlannerInterface::addBox(const std::string& name, const Eigen::Vector3d& size,
                              const Pose<double>& pose) {
  // Scene edits go through an editor made for the call over the world and the object grid, the two
  // things an object has to be in together. Editing the world directly would leave the grid
  // behind.
  scene().addBox(name, size, pose);
}

void PlannerInterface::addSphere(const std::string& name, double radius, const Pose<double>& pose) {
  scene().addSphere(name, radius, pose);
}

void PlannerInterface::addCylinder(const std::string& name, double radius, double height,
                                   const Pose<double>& pose) {
  scene().addCylinder(name, radius, height, pose);
}

void PlannerInterface::addMesh(const std::string& name, const std::string& mesh_path,
                               const Eigen::Vector3d& scale, const Pose<double>& pose,
                               bool convex) {
  scene().addMesh(name, mesh_path, scale, pose, convex);
}

void PlannerInterface::addMeshFromVerticesTriangles(const std::string& name,
                                                    const std::vector<Eigen::Vector3d>& vertices,
                                                    const std::vector<std::vector<int>>& triangles,
                                                    const Eigen::Vector3d& scale,
                                                    const Pose<double>& pose) {
  scene().addMeshFromVerticesTriangles(name, vertices, triangles, scale, pose);
}

void PlannerInterface::addPointCloud(const std::string& name,
                                     const Eigen::Matrix<double, Eigen::Dynamic, 3>& points,
                                     double resolution) {
  scene().addPointCloud(name, points, resolution);
}

void PlannerInterface::removeObject(const std::string& name) { scene().removeObject(name); }

void PlannerInterface::updateObjectPose(const std::string& name, const Pose<double>& pose) {
  scene().updateObjectPose(name, pose);
}

bool PlannerInterface::detachObject(const std::string& name, bool also_remove) {
  return scene().detachObject(name, also_remove);
}

bool PlannerInterface::detachAllObjects(bool also_remove) {
  return scene().detachAllObjects(also_remove);
}

std::string PlannerInterface::addArticulation(
    const std::string& name, const std::string& end_effector, const std::string& urdf_path,
    const std::string& srdf_path, const std::vector<std::string>& link_names,
    const std::vector<std::string>& joint_names, Eigen::Vector3d gravity, bool planned,
    const std::vector<std::string>& gripper_joint_names) {
  // The vector type is spelled out to reach the list overload. A bare `{end_effector}` would match
  // the string parameter better and call this same overload without end.
  return addArticulation(name, std::vector<std::string>{end_effector}, urdf_path, srdf_path,
                         link_names, joint_names, gravity, planned, gripper_joint_names);
}

std::string PlannerInterface::addArticulation(
    const std::string& name, const std::vector<std::string>& end_effectors,
    const std::string& urdf_path, const std::string& srdf_path,
    const std::vector<std::string>& link_names, const std::vector<std::string>& joint_names,
    Eigen::Vector3d gravity, bool planned, const std::vector<std::string>& gripper_joint_names) {
  const SceneEditor::AddedArticulation added =
      scene().addArticulation(name, end_effectors, urdf_path, srdf_path, link_names, joint_names,
                              gravity, planned, gripper_joint_names);
  // Growth is done here and not by the editor, because changing the grid also means dropping the
  // planner and the caches, which the editor is not given.
  if (added.grown) growGridForMobileBase(added.name, *added.grown);
  return added.name;
}

void PlannerInterface::removeArticulation(const std::string& name) {
  scene().removeArticulation(name);
}

void PlannerInterface::setBasePose(const std::string& name, const Pose<double>& pose) {
  scene().setBasePose(name, pose);
}

void PlannerInterface::growGridForMobileBase(const std::string& name, const dova::GridConfig& c) {
  console::warning()
      << "[KOVA]: '" << name << "' has a mobile base; growing the occupancy grid to " << c.size_x
      << " x " << c.size_y << " x " << c.size_z << " m at " << c.resolution << " m (origin "
      << c.origin_x << ", " << c.origin_y << ", " << c.origin_z
      << "). Construct the PlannerInterface with a GridConfig, or call setGrid(), to "
         "choose it yourself.";
  // Goes the same way as a grid chosen by the caller, so a planner made before the articulation
  // was added is gone afterwards and `makePlanner` has to be called again.
  setGrid(c);
}

// ---- grid ------------------------------------------------------------------

void PlannerInterface::setGrid(const dova::GridConfig& config) {
  checkGridConfig(config, "setGrid");
  // The new grid and every object's points are made before anything is
  // released, so a refused configuration changes nothing.
  ObjectGrid::Rebuilt rebuilt = object_grid_.rebuild(config);
  // An error of background work is raised while the old grid, planner and caches are still in
  // place; the rebuilt grid is then simply discarded.
  finishBackgroundWork();
  // Planner and caches were made with the old grid and would go on using it after the swap, so
  // they are dropped before the new one is adopted.
  planner_.reset();
  single_agent_cache_.reset();
  multi_agent_cache_.reset();
  // The rebuilt points refer to their records by raw pointer, so nothing between `rebuild` and
  // this call may add or remove objects.
  object_grid_.adopt(std::move(rebuilt));
}

void PlannerInterface::reset(bool reset_robots) {
  // Background work reads the action space and heuristics released below.
  finishBackgroundWork();
  if (single_agent_cache_) {
    // The cache is taken apart by hand so that users go before what they use: the planner, then
    // the action space, then the heuristics from the last to the first, and only then the BFS
    // heuristic.
    single_agent_cache_->planner.reset();
    single_agent_cache_->action_space.reset();
    while (!single_agent_cache_->heuristics.empty()) single_agent_cache_->heuristics.pop_back();
    single_agent_cache_->bfs_heuristic.reset();
    single_agent_cache_.reset();
  }
  // The multi-agent record releases its planner before its action spaces
  // and heuristics once the ECBS/xECBS factories fill it.
  multi_agent_cache_.reset();
  planner_.reset();
  // The scene is cleared last, when no planner, action space or heuristic of the caches is left
  // that could still refer to its world or grid. `reset_robots` is passed on, so the editor
  // decides what becomes of the articulations.
  scene().clear(reset_robots);
}

}  // namespace qel
