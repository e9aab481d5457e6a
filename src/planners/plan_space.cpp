#include "planners/plan_space.h"

#include <utility>

#include "action_space/edge/manipulation_edge_action_space.h"
#include "action_space/manipulation_action_space.h"
#include "action_space/mgs/manipulation_mgs_action_space.h"

namespace qel {
namespace {

class ManipulationPlanSpace : public PlanSpace {
 public:
  explicit ManipulationPlanSpace(std::shared_ptr<ManipulationActionSpace> space)
      : PlanSpace(std::move(space)) {}
};

class MgsPlanSpace : public PlanSpace {
 public:
  explicit MgsPlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space)
      : PlanSpace(space), mgs_(std::move(space)) {}
  void finishBackgroundWork() override { mgs_->finishRootPreparation(); }

 private:
  std::shared_ptr<ManipulationMGSActionSpace> mgs_;
};

class EdgePlanSpace : public PlanSpace {
 public:
  explicit EdgePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space)
      : PlanSpace(space->manipulationSpace()), edge_(std::move(space)) {}
  void addWorkerCounters(std::unordered_map<std::string, double>& stats) const override {
    edge_->addThreadWorkCounters(stats);
  }
  void resetWorkerCounters() override { edge_->resetThreadWorkCounters(); }

 private:
  std::shared_ptr<ManipulationEdgeActionSpace> edge_;
};

}  // namespace

PlanSpace::PlanSpace(std::shared_ptr<ManipulationActionSpace> manipulation)
    : manipulation_(std::move(manipulation)) {}

PlanSpace::~PlanSpace() = default;

void PlanSpace::addWorkerCounters(std::unordered_map<std::string, double>&) const {}

void PlanSpace::resetWorkerCounters() {}

void PlanSpace::finishBackgroundWork() {}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationActionSpace> space) {
  return std::make_shared<ManipulationPlanSpace>(std::move(space));
}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationMGSActionSpace> space) {
  return std::make_shared<MgsPlanSpace>(std::move(space));
}

std::shared_ptr<PlanSpace> makePlanSpace(std::shared_ptr<ManipulationEdgeActionSpace> space) {
  return std::make_shared<EdgePlanSpace>(std::move(space));
}

}  // namespace qel
