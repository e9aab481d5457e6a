/*
 * Thin calls over a VampBackend for the planner. A caller gets a shared pointer from
 * createVampBackend or vampBackendOf and passes the backend by reference to the rest. The batch
 * sphere query keeps its own timing and counters on the backend, and the RRT-Connect call repacks
 * the result.
 */
#include "vamp_backend/vamp_facade.h"

#include <atomic>
#include <chrono>

#include "vamp_backend/vamp_backend.h"

namespace qel::vamp_backend {

std::shared_ptr<VampBackend> createVampBackend(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    const std::string& robot_name, bool fall_back_to_coal) {
  VampEnvironmentSyncOptions options;
  // These five values repeat the defaults of VampEnvironmentSyncOptions, so a change to the
  // defaults there does not reach backends made here.
  options.mesh_sampling_resolution = 0.01;
  options.min_point_radius = 0.01;
  options.articulation_sampling_resolution = 0.02;
  options.attachment_cell_size = 0.05;
  options.attachment_max_spheres = 512;
  return VampBackend::create(world, articulation_name, robot_name, options, fall_back_to_coal);
}

std::shared_ptr<VampBackend> vampBackendOf(const std::shared_ptr<ValidityChecker>& checker) {
  // Null for a null checker as well as for one of another type; otherwise the result shares
  // ownership with the checker.
  return std::dynamic_pointer_cast<VampBackend>(checker);
}

std::size_t vampDimension(const VampBackend& backend) { return backend.dimension(); }

bool vampIsStateValid(VampBackend& backend, const std::vector<double>& q) {
  return backend.isStateValid(q);
}

std::vector<bool> vampStatesTouchOnSpheres(VampBackend& backend,
                                           const std::vector<std::vector<double>>& states) {
  // Comes before the coal test and the batch, so both read the backend after any refresh.
  backend.refreshIfStale();
  // Under coal, false means not tested rather than free, and no counter moves.
  if (backend.answeringWithCoal() || states.empty()) return std::vector<bool>(states.size(), false);
  const auto t0 = std::chrono::steady_clock::now();
  const auto batch = backend.robotInterface().areStatesValid(states);
  std::vector<bool> touching(states.size(), false);
  // A state without a verdict stays false: valid = {true, false} for three states gives {false,
  // true, false}.
  for (std::size_t i = 0; i < states.size() && i < batch.valid.size(); ++i)
    touching[i] = !batch.valid[i];
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  backend.state_checks.fetch_add(states.size(), std::memory_order_relaxed);
  backend.kernel_blocks.fetch_add(batch.kernel_calls, std::memory_order_relaxed);
  double total = backend.validity_seconds.load(std::memory_order_relaxed);
  // A failed exchange reloads total, so no thread's time is lost: if 2.0 was read but 2.5 is now
  // stored, adding 0.25 stores 2.75.
  while (!backend.validity_seconds.compare_exchange_weak(total, total + seconds,
                                                         std::memory_order_relaxed)) {
  }
  return touching;
}

std::pair<std::size_t, std::size_t> vampWalkResolutionAndLanes(const VampBackend& backend) {
  // Both are std::size_t, so swapping them would still compile.
  return {backend.robotInterface().resolution(), backend.robotInterface().laneCount()};
}

std::optional<std::pair<std::string, std::string>> vampFindContact(VampBackend& backend,
                                                                   const std::vector<double>& q) {
  return backend.findContact(q);
}

VampRrtcOutcome vampPlanRrtConnect(VampBackend& backend, const std::vector<double>& start,
                                   const std::vector<double>& goal,
                                   const vamp::planning::RRTCSettings& settings) {
  auto result = backend.planRrtConnect(start, goal, settings);
  VampRrtcOutcome out;
  out.solved = result.solved;
  out.path = std::move(result.path);
  out.iterations = result.iterations;
  out.raw_waypoints = result.raw_waypoints;
  out.solve_time = result.solve_time;
  out.simplify_time = result.simplify_time;
  out.failure = std::move(result.failure);
  return out;
}

}  // namespace qel::vamp_backend
