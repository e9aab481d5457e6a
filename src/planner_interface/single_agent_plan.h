#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "planner_interface/goal_constraint.h"
#include "trajectory_processing/trajectory.h"

namespace qel {

struct SingleAgentPlanningConfiguration;
template <typename S>
class PlanningWorldTpl;

// What post-processing took in one plan, which the statistics report apart
// from the search's work.
struct PostProcessFigures {
  double time = 0.0;
  double start_edge_invalid = 0.0;  // 1 when the requested start could not be joined
  double backend_time = 0.0;
  double backend_motion_checks = 0.0;
  // The backend whose seconds and motion checks the two figures above are;
  // empty when post-processing measured none.
  std::string backend;
};

// One single-arm plan with the cached planner over its space: the ends the
// planner works between (lattice states near the requested ends for a
// lattice search, the ends themselves otherwise), the search, the splice of
// the requested ends, post-processing and time parameterisation.
class SingleAgentPlan {
 public:
  SingleAgentPlan(const PlanningWorldTpl<double>& world,
                  std::shared_ptr<SingleAgentPlanningConfiguration> cache);

  // An empty trajectory when no path was found. `reset_work_counters` zeroes
  // the counters the statistics report, once the request is checked. Throws
  // for a request or a cache it cannot plan with.
  Trajectory run(const std::vector<double>& start, const utils::GoalConstraint<double>& goal,
                 const std::function<void()>& reset_work_counters);

  // As far as the last run got.
  const PostProcessFigures& figures() const { return figures_; }
  // Whether the last run found a path and post-processed it.
  bool solved() const { return solved_; }

 private:
  const PlanningWorldTpl<double>& world_;
  std::shared_ptr<SingleAgentPlanningConfiguration> cache_;
  PostProcessFigures figures_;
  bool solved_ = false;
};

}  // namespace qel
