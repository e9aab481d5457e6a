/*
 * Turns a state's action sequences into edges, and makes proxy edges, which carry a state and no
 * action. Edges are looked up and inserted under edges_mutex_, mapped state values are read and
 * written under mapped_mutex_, and neither lock is held while a robot state is fetched or created.
 * Mapped values are kept on the robot state and copied to the edges built from it.
 */
#include "search/spaces/edge_action_space.h"

#include <utility>

#include "search/robot_state.h"

namespace qel {

EdgeActionSpace::EdgeActionSpace() = default;

EdgeActionSpace::~EdgeActionSpace() {
  ActionSpace::resetPlanningData();
  ActionSpaceEdgeMixin::resetPlanningData();
}

void EdgeActionSpace::resetPlanningData() {
  ActionSpace::resetPlanningData();
  ActionSpaceEdgeMixin::resetPlanningData();
}

// The thread id is ignored; every thread goes through the same overload.
bool EdgeActionSpace::getSuccessors(int /*thread_id*/, int state_id,
                                    std::vector<std::vector<int>>& seqs_state_ids,
                                    std::vector<std::vector<double>>& seqs_transition_costs) {
  return getSuccessors(state_id, seqs_state_ids, seqs_transition_costs);
}

// Returns a copy, so the caller can use the values after the lock is released while another thread
// fills them in.
std::vector<double> EdgeActionSpace::stateMappedOf(int state_id) {
  RobotState* record = getRobotState(static_cast<std::size_t>(state_id));
  std::lock_guard<std::mutex> lock(mapped_mutex_);
  return record->state_mapped;
}

void EdgeActionSpace::setStateMapped(int state_id, std::vector<double> mapped) {
  RobotState* record = getRobotState(static_cast<std::size_t>(state_id));
  std::lock_guard<std::mutex> lock(mapped_mutex_);
  // Filled once: a second thread's result for the same state is dropped.
  if (record->state_mapped.empty()) record->state_mapped = std::move(mapped);
}

int EdgeActionSpace::getOrCreateProxyEdge(const std::vector<double>& state_val) {
  static const std::vector<std::vector<double>> kNoAction;
  {
    std::lock_guard<std::mutex> lock(edges_mutex_);
    const int id = findEdgeLocked(state_val, kNoAction);
    if (id >= 0) return id;
  }
  // The state registry is asked without the edge lock held.
  auto edge = std::make_shared<RobotEdge>();
  edge->state = state_val;
  edge->proxy_state_id = getOrCreateRobotState(state_val);
  edge->state_mapped = stateMappedOf(edge->proxy_state_id);
  std::lock_guard<std::mutex> lock(edges_mutex_);
  // Another thread may have entered it meanwhile.
  const int id = findEdgeLocked(state_val, kNoAction);
  if (id >= 0) return id;
  return insertEdgeLocked(std::move(edge));
}

int EdgeActionSpace::getOrCreateProxyEdge(int state_id) {
  const std::vector<double> values = getRobotState(static_cast<std::size_t>(state_id))->state;
  return getOrCreateProxyEdge(values);
}

bool EdgeActionSpace::createRobotEdgesFromState(int state_id, std::vector<int>& edges_ids) {
  Sequences seqs;
  CostVectors costs;
  std::vector<double> values;
  getActionSequences(state_id, seqs, costs, values, false);
  // On failure the caller's edges_ids is left as it was; it is cleared only once there are edges
  // to report.
  if (seqs.empty()) return false;
  const std::vector<double> state = getRobotState(static_cast<std::size_t>(state_id))->state;
  const std::vector<double> mapped = stateMappedOf(state_id);
  edges_ids.clear();
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    const int id = getOrCreateRobotEdge(EdgePair(state, seqs[i]));
    edges_ids.push_back(id);
    setEdgeStateMapped(id, mapped);
    setEdgeActionCosts(id, i < costs.size() ? costs[i] : std::vector<double>());
    // With no values at all the edges' values are left alone; if the list is merely shorter than
    // the sequences, the rest get 0.
    if (!values.empty()) setEdgeValue(id, i < values.size() ? values[i] : 0.0);
  }
  return true;
}

}  // namespace qel
