/*
 * Wraps four kinds of action space behind one interface, each wrapper sharing ownership of its
 * space and forwarding calls to it. The multi-graph and edge wrappers extend the lattice one and
 * keep a second, more specific pointer for the calls the lattice lacks. What a kind does not
 * override falls back to the base class, which works through the arm and its validity checker or
 * does nothing. The overloads at the end pick the wrapper from the pointer's static type.
 */
#include "planners/plan_space.h"

#include <utility>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_arm_space.h"
#include "action_space/mgs/manipulation_mgs_action_space.h"

namespace qel {
namespace {

// A lattice space over the shared world: its parts, its counters (the
// multi-graph space adds its own) and its registry.
class LatticePlanSpace : public PlanSpace {
 public:
  // The space must not be null; no wrapper checks it.
  explicit LatticePlanSpace(std::shared_ptr<ManipulationActionSpace> space)
      : space_(std::move(space)) {}
  // Const covers the pointer and not the space, so even a const plan space hands out an arm that
  // can be changed.
  ManipulationArm& arm() const override { return space_->arm(); }
  ManipulationArmValidity& validity() const override { return space_->validity(); }
  ManipulationActionSpace* lattice() const override { return space_.get(); }
  void addWorkCounters(std::unordered_map<std::string, double>& stats) const override {
    space_->addWorkCounters(stats);
  }
  void resetPlanningData() override { space_->resetPlanningData(); }

 private:
  std::shared_ptr<ManipulationActionSpace> space_;
};

class MgsPlanSpace : public LatticePlanSpace {
 public:
  // The base takes its copy before mgs_ is initialised, so moving the pointer afterwards is fine.
  // Both then own the same object.
  explicit MgsPlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space)
      : LatticePlanSpace(space), mgs_(std::move(space)) {}
  void finishBackgroundWork() override { mgs_->finishRootPreparation(); }

 private:
  std::shared_ptr<ManipulationMGSActionSpace> mgs_;
};

// The edge space searches over its own registry beside the lattice's.
class EdgePlanSpace : public LatticePlanSpace {
 public:
  // Bases are initialised before members, so the lattice is fetched from the edge space before the
  // pointer is moved into edge_.
  explicit EdgePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space)
      : LatticePlanSpace(space->manipulationSpace()), edge_(std::move(space)) {}
  // Clears both registries; dropping the base call would leave the lattice's old states behind for
  // the next search.
  void resetPlanningData() override {
    LatticePlanSpace::resetPlanningData();
    edge_->resetPlanningData();
  }
  // Kept apart from addWorkCounters, which still reports the lattice's own counts through the base
  // class.
  void addWorkerCounters(std::unordered_map<std::string, double>& stats) const override {
    edge_->addThreadWorkCounters(stats);
  }
  void resetWorkerCounters() override { edge_->resetThreadWorkCounters(); }

 private:
  std::shared_ptr<ManipulationEdgeActionSpace> edge_;
};

// Has no lattice, so lattice() stays null and the counters come from the base class, straight from
// the arm.
class ArmPlanSpace : public PlanSpace {
 public:
  explicit ArmPlanSpace(std::shared_ptr<ManipulationArmSpace> space) : space_(std::move(space)) {}
  ManipulationArm& arm() const override { return space_->arm(); }
  ManipulationArmValidity& validity() const override { return space_->validity(); }
  void resetPlanningData() override { space_->resetPlanningData(); }

 private:
  std::shared_ptr<ManipulationArmSpace> space_;
};

}  // namespace

PlanSpace::~PlanSpace() = default;

void PlanSpace::addWorkCounters(std::unordered_map<std::string, double>& stats) const {
  arm().addWorkCounters(stats);
}

// No wrapper overrides this, so lattice kinds also reset through their validity checker.
void PlanSpace::resetWorkCounters() { validity().resetWorkCounters(); }

void PlanSpace::addWorkerCounters(std::unordered_map<std::string, double>&) const {}

void PlanSpace::resetWorkerCounters() {}

// Does nothing by default, so a caller can wait on a plan space without knowing whether it has a
// background thread.
void PlanSpace::finishBackgroundWork() {}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationActionSpace> space) {
  return std::make_shared<LatticePlanSpace>(std::move(space));
}

// A multi-graph space passed as a plain ManipulationActionSpace pointer would pick the overload
// above, and waiting for its root preparation would then do nothing.
std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space) {
  return std::make_shared<MgsPlanSpace>(std::move(space));
}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space) {
  return std::make_shared<EdgePlanSpace>(std::move(space));
}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationArmSpace> space) {
  return std::make_shared<ArmPlanSpace>(std::move(space));
}

}  // namespace qel
