#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace qel {

class ManipulationActionSpace;
class ManipulationEdgeActionSpace;
class ManipulationMGSActionSpace;

// What a single-agent plan needs of its space, whatever its kind: the
// manipulation space over the shared world (the arm, its validity checker
// and the lattice the plan's ends are joined to), the work of the space's
// own threads, and the background work it runs between calls. The factory
// that builds a space of a kind makes the matching one, so the planner
// interface never asks which kind it holds.
class PlanSpace {
 public:
  virtual ~PlanSpace();

  const std::shared_ptr<ManipulationActionSpace>& manipulation() const { return manipulation_; }
  // Adds what the space's worker threads counted, which the manipulation
  // space never sees, to the statistics; nothing for a space without them.
  virtual void addWorkerCounters(std::unordered_map<std::string, double>& stats) const;
  virtual void resetWorkerCounters();
  // Waits for the work the space runs between calls and raises its error.
  virtual void finishBackgroundWork();

 protected:
  explicit PlanSpace(std::shared_ptr<ManipulationActionSpace> manipulation);

 private:
  std::shared_ptr<ManipulationActionSpace> manipulation_;
};

// The plan space of each kind: the manipulation space itself, the
// multi-graph space (its root preparation thread) and the edge space (its
// per-thread worlds).
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationActionSpace> space);
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space);
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space);

}  // namespace qel
