#pragma once

#include <array>
#include <memory>
#include <vector>

#include "search/action_space.h"

namespace qel {

class Condition;

// What the multi-graph search asks of its space beyond the plain action-space
// operations: roots for further graphs, goal configurations, direct
// connections between known states and lazily checked successors.
//
// The search layer does not know the action types; the default random-state
// draw takes its lattice steps from `randomStateSteps`, which a concrete
// space answers from its action type.
class ActionSpaceMGS : public virtual ActionSpace {
 public:
  using State = std::vector<double>;

  ActionSpaceMGS() = default;
  ~ActionSpaceMGS() override;

  // A valid state near the start-goal midpoint, rounded onto the lattice.
  virtual bool generateRandomState(const State& start, const State& goal, double radius,
                                   State& out);
  // Starts root work ahead of the requests; the default has none.
  virtual void prepareRoots(const State& start, const State& goal);
  // Appends up to `count` configurations satisfying the goal, nearest the
  // start first; returns how many were appended.
  virtual int goalConfigurations(const State& start, const std::shared_ptr<Condition>& goal,
                                 int count, std::vector<State>& out);
  // 0: a root can be handed out now, 1: root work is under way, 2: no
  // further root will come.
  virtual int rootAvailability();
  // A root near `near`; the default ignores it and draws at the midpoint.
  virtual bool generateRootNear(const State& start, const State& goal, const State& near,
                                State& out);
  // The straight motion between two registered states: on success `to` and
  // its cost are appended.
  virtual bool connectStates(int from, int to, std::vector<int>& successors,
                             std::vector<double>& costs) = 0;
  // Successors whose waypoints are valid; the motions between them are left
  // for isEdgeValid.
  virtual bool getSuccessorsLazy(int state_id, std::vector<std::vector<int>>& seqs_state_ids,
                                 std::vector<std::vector<double>>& seqs_transition_costs);
  // Checks the motions of one id sequence; `first_invalid` is the index of
  // the end of the first blocked motion, -1 when all are free.
  virtual bool isEdgeValid(const std::vector<int>& ids, int& first_invalid);

 protected:
  // Lattice step of every state dimension; empty when the space has none.
  virtual std::vector<double> randomStateSteps() const;

  std::vector<std::array<double, 3>> random_directions_;
  int next_direction_ = 0;
  double direction_scale_ = 1.0;

 private:
  void buildDirections();
  double built_scale_ = 0.0;
};

}  // namespace qel
