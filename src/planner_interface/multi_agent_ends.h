#pragma once

// The ends of a multi-arm request: refused when malformed before any arm is
// moved, and found unplannable before any search runs.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "planner_interface/goal_constraint.h"

namespace qel {

class ManipulationActionSpace;
template <typename S>
class PlanningWorldTpl;

namespace planner_interface_detail {

// Refuses, before anything is moved, a request no search can take, naming
// the agent: std::runtime_error for a start (any entry) or a goal (of an
// agent with a start) of the wrong length, with a value that is not finite
// or one beyond a joint limit by more than `tolerance` (jointValueProblem),
// for a goal that is not one joint state, and for a start that has a goal
// but names no agent of the planner (one of `agents`); std::out_of_range
// for a start without a goal when there are as many goals as starts (every
// start is then planned). Changes nothing.
void refuseMalformedMultiRequest(const PlanningWorldTpl<double>& world,
                                 const std::map<std::string, std::vector<double>>& starts,
                                 const std::map<std::string, utils::GoalConstraint<double>>& goals,
                                 const std::set<std::string>& agents, double tolerance);

// One agent's ends as the search takes them (wrapped into the limits, and
// rounded onto the lattice), joint values only.
struct AgentEnds {
  std::string name;
  ManipulationActionSpace* space = nullptr;
  std::vector<double> start, lattice_start, goal, lattice_goal;
};

// The first reason the search could only fail or return a colliding motion:
// an end outside a joint's limits or in collision with the world or the arm
// itself (the space's checker, which does not see the other agents), or
// two agents colliding at their starts (or at their goals). Empty when
// there is none. Leaves the agents at the ends it checked last.
std::string multiAgentEndsProblem(PlanningWorldTpl<double>& world,
                                  const std::vector<AgentEnds>& agents);

}  // namespace planner_interface_detail
}  // namespace qel
