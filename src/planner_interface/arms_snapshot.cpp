/*
 * Records each articulation's joint values and planned flag by name, then writes them back through
 * the world, on an explicit call or from the destructor.
 */
#include "planner_interface/arms_snapshot.h"

#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {

ArmsSnapshot::ArmsSnapshot(PlanningWorldTpl<double>& world) : world_(world) {
  for (const auto& name : world.getArticulationNames()) {
    arms_.push_back(
        {name, world.getArticulation(name)->getCurrQpos(), world.isArticulationPlanned(name)});
  }
}

ArmsSnapshot::~ArmsSnapshot() {
  if (!done_) restore();
}

void ArmsSnapshot::restore() {
  // Set first, so a restore that throws partway is not run again by the destructor.
  done_ = true;
  for (const Arm& arm : arms_) {
    const auto articulation = world_.getArticulation(arm.name);
    if (!articulation) continue;
    articulation->setQpos(arm.qpos, true);
    if (world_.isArticulationPlanned(arm.name) != arm.planned) {
      world_.setArticulationPlanned(arm.name, arm.planned);
    }
  }
}

}  // namespace qel
