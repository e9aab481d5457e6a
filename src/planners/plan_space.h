#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace qel {

class ManipulationActionSpace;
class ManipulationArm;
class ManipulationArmSpace;
class ManipulationArmValidity;
class ManipulationEdgeActionSpace;
class ManipulationMGSActionSpace;

// What a single-agent plan needs of its space, whatever its kind: the arm
// and its validity (where the backend's checkers go), the lattice its
// searched ends are joined to when it has one, its counters, the planning
// data a fresh search starts without, and the background work it runs
// between calls. The factory that builds a space of a kind makes the
// matching one, so the planner interface never asks which kind it holds.
class PlanSpace {
 public:
  virtual ~PlanSpace();

  virtual ManipulationArm& arm() const = 0;
  virtual ManipulationArmValidity& validity() const = 0;
  // The lattice over the shared world, null for a space without one.
  virtual ManipulationActionSpace* lattice() const { return nullptr; }
  // The arm's counters under their statistics keys, and their reset (the
  // validity checker's too).
  virtual void addWorkCounters(std::unordered_map<std::string, double>& stats) const;
  virtual void resetWorkCounters();
  // Empties the state registries of the spaces a search works in.
  virtual void resetPlanningData() = 0;
  // Adds what the space's worker threads counted, which the arm never sees,
  // to the statistics; nothing for a space without them.
  virtual void addWorkerCounters(std::unordered_map<std::string, double>& stats) const;
  virtual void resetWorkerCounters();
  // Waits for the work the space runs between calls and raises its error.
  virtual void finishBackgroundWork();
};

// The plan space of each kind: the manipulation lattice itself, the
// multi-graph space (its root preparation thread), the edge space (its
// per-thread worlds) and the lattice-free arm space.
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationActionSpace> space);
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space);
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space);
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationArmSpace> space);

}  // namespace qel
