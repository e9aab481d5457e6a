#pragma once

#include <memory>

#include "planner_interface/single_agent_plan.h"
#include "search/common/planner_stats.h"

namespace qel {

class Planner;
struct SingleAgentPlanningConfiguration;

// A plan's statistics: the planner's own record plus the work counters of
// the cached heuristics and action space and the post-processing figures.
// A view of the facade's cache and figures, made for each query.
class PlanningStatistics {
 public:
  PlanningStatistics(const SingleAgentPlanningConfiguration* cache, PostProcessFigures figures);

  // The cached planner's record (else that of `planner`) with the work
  // counters added; throws std::runtime_error when there is no planner.
  PlannerStats plannerStats(const std::shared_ptr<Planner>& planner) const;
  void addWorkCounters(PlannerStats& stats) const;
  void resetWorkCounters() const;

 private:
  const SingleAgentPlanningConfiguration* cache_;
  PostProcessFigures figures_;
};

}  // namespace qel
