#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "search/action_space.h"
#include "search/spaces/action_space_edge_mixin.h"

namespace qel {

// An action space whose planner searches over edges as well as states: the
// state registry of ActionSpace joined to the edge registry. The two
// registries have their own locks and none of its operations holds both.
class EdgeActionSpace : public ActionSpace, public ActionSpaceEdgeMixin {
 public:
  using ActionSpace::getActionSequences;
  using ActionSpace::getSuccessors;
  using ActionSpaceEdgeMixin::getActionSequences;

  EdgeActionSpace();
  ~EdgeActionSpace() override;

  // Both registries: states first, then edges.
  void resetPlanningData() override;
  // Drops the first argument.
  virtual bool getSuccessors(int thread_id, int state_id,
                             std::vector<std::vector<int>>& seqs_state_ids,
                             std::vector<std::vector<double>>& seqs_transition_costs);
  bool createRobotEdgesFromState(int state_id, std::vector<int>& edges_ids) override;
  int getOrCreateProxyEdge(const std::vector<double>& state_val) override;
  int getOrCreateProxyEdge(int state_id) override;

 protected:
  // Guards the mapped values of the registry's states once a search may
  // read them from several threads.
  std::vector<double> stateMappedOf(int state_id);
  void setStateMapped(int state_id, std::vector<double> mapped);

  std::mutex mapped_mutex_;
};

}  // namespace qel
