#pragma once

#include <memory>
#include <vector>

#include "search/common/stop_request.h"
#include "search/planners/planner.h"
#include "vamp/planning/rrtc_settings.hh"
#include "vamp_backend/vamp_rrtc_params.h"

namespace qel {

/// RRT-Connect of the VAMP robot module instead of a lattice search, over the
/// backend attached to a ManipulationArmSpace (an arm without a lattice). Joint goals only. Its
/// motions are the backend's certified ones, so its paths are free under
/// the coal checker too.
class VampRrtcPlanner : public Planner {
 public:
  explicit VampRrtcPlanner(const vamp::planning::RRTCSettings& settings);
  explicit VampRrtcPlanner(const VampRrtcParams& params);  // defined with VampRrtcParams
  ~VampRrtcPlanner() override;

  using Planner::initializePlanner;
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const StateType& goal) override;
  /// Always throws: RRT-Connect needs a goal configuration.
  void initializePlanner(const std::shared_ptr<ActionSpace>& action_space, const StateType& start,
                         const std::shared_ptr<Condition>& goal_condition) override;
  bool plan(std::vector<StateType>& path) override;
  /// Fresh statistics and no path; keeps the space, the states and the parameters.
  void resetPlanningData() override;
  bool reconstructPath(std::vector<StateType>& path) override;
  bool reconstructPath(std::vector<StateType>& path,
                       std::vector<double>& transition_costs) override;
  bool isGoalState(int state_id) override;

  const vamp::planning::RRTCSettings& params() const { return settings_; }
  /// The plan's stop signal, asked between RRT-Connect's iterations; the
  /// interrupt handler (Ctrl-C) reaches the search through it too.
  const StopToken& stop() const { return stop_; }

 private:
  vamp::planning::RRTCSettings settings_;
  StopToken stop_;
  StateType start_state_;
  StateType goal_state_;
  std::vector<StateType> solution_path_;
  std::vector<double> solution_costs_;
};

}  // namespace qel
