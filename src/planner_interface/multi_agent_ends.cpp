/*
 * Checks the start and goal joint states of several arms in two stages. The first only reads the
 * request and throws on wrong lengths, unusable values or missing partners, so it can run before
 * any arm is posed. The second expects ends already wrapped and rounded, and spaces whose checkers
 * are set; it poses the arms in the shared world and returns the first obstacle as text, empty
 * when there is none. It tests each arm alone before testing the arms against each other.
 */
#include "planner_interface/multi_agent_ends.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <coal/collision_data.h>

#include "action_space/manipulation_action_space.h"
#include "planner_interface/joint_limit_clamp.h"
#include "planner_interface/state_problem.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel::planner_interface_detail {

namespace {

const std::string kPrefix = "plan_multi: agent '";

// Takes a pointer and a length because starts arrive as standard vectors and goals as Eigen
// vectors.
void refuseMalformedState(const ArticulationTpl<double>& articulation, const std::string& agent,
                          const double* values, std::size_t size, double tolerance,
                          const char* what) {
  const std::size_t dimension = articulation.getQposDim();
  // The length must be settled first, since the limit check below reads the values through a bare
  // pointer.
  if (size != dimension) {
    throw std::runtime_error(kPrefix + agent + "': " + what + ": Length of provided qpos " +
                             std::to_string(size) +
                             " =/= dimension of move_group qpos: " + std::to_string(dimension));
  }
  const std::string problem = jointValueProblem(articulation, values, size, tolerance, what);
  if (!problem.empty()) throw std::runtime_error(kPrefix + agent + "': " + problem);
}

// Two agents touching each other with every agent at its `pick` end.
std::string agentsContact(PlanningWorldTpl<double>& world, const std::vector<AgentEnds>& agents,
                          const std::vector<double> AgentEnds::*pick, const char* where) {
  // Every arm is posed before the one collision query, because a contact depends on where both
  // arms stand. The arms stay in these poses afterwards.
  std::vector<std::string> names;
  for (const AgentEnds& agent : agents) {
    const std::vector<double>& q = agent.*pick;
    world.getArticulation(agent.name)
        ->setQpos(Eigen::Map<const Eigen::VectorXd>(q.data(), static_cast<Eigen::Index>(q.size())),
                  false);
    names.push_back(agent.name);
  }
  ::coal::CollisionRequest request;
  // One contact is enough, as only the first report goes into the text.
  request.num_max_contacts = 1;
  const auto reports = world.checkSelfCollision(request, names);
  if (reports.empty()) return {};
  const auto& r = reports.front();
  return "agents '" + r.first_object + "' and '" + r.second_object + "' collide " + where + ": '" +
         r.first_link + "' touches '" + r.second_link + "'.";
}

}  // namespace

void refuseMalformedMultiRequest(const PlanningWorldTpl<double>& world,
                                 const std::map<std::string, std::vector<double>>& starts,
                                 const std::map<std::string, utils::GoalConstraint<double>>& goals,
                                 const std::set<std::string>& agents, double tolerance) {
  for (const auto& [name, start] : starts) {
    const auto articulation = world.getArticulation(name);
    if (!articulation) {
      throw std::runtime_error("Articulation " + name + " not found in planning world");
    }
    const auto goal = goals.find(name);
    // With as many goals as starts every start is planned, so each needs
    // its own goal.
    if (goal == goals.end() && starts.size() == goals.size()) {
      // Equal counts with an unmatched start mean that some goal has no start, so this list cannot
      // be empty. Starts a and b with goals a and c give 'c' when b is reached.
      std::string others;
      for (const auto& entry : goals) {
        if (starts.count(entry.first) == 0)
          others += (others.empty() ? "'" : ", '") + entry.first + "'";
      }
      throw std::out_of_range(kPrefix + name + "' has a start state but no goal; the goals name " +
                              others + " instead.");
    }
    refuseMalformedState(*articulation, name, start.data(), start.size(), tolerance,
                         "the start state");
    // A start without a goal is still checked above, because its arm is later posed there as an
    // obstacle; it needs no action space.
    if (goal == goals.end()) continue;
    if (agents.count(name) == 0) {
      throw std::runtime_error("Action space for " + name + " is not a ManipulationActionSpace");
    }
    if (goal->second.type != utils::GoalType::JOINTS) {
      throw std::runtime_error("Only joint-space goals are supported for multi-agent planning");
    }
    if (goal->second.joints.empty()) {
      throw std::runtime_error("Goal must have at least one joint state");
    }
    // Only the first joint state is checked, the one endsOf takes as the goal.
    const Eigen::VectorXd& q = goal->second.joints.front();
    refuseMalformedState(*articulation, name, q.data(), static_cast<std::size_t>(q.size()),
                         tolerance, "the goal state");
  }
}

std::string multiAgentEndsProblem(PlanningWorldTpl<double>& world,
                                  const std::vector<AgentEnds>& agents) {
  using Ends = std::vector<double> AgentEnds::*;
  // Exact and rounded ends are both tested because rounding moves the arm: with a step of 0.1,
  // 0.26 becomes 0.3, which may touch something or pass a limit of 0.28.
  const std::pair<Ends, const char*> ends[] = {
      {&AgentEnds::start, "the start state"},
      {&AgentEnds::lattice_start, "the start state rounded onto the lattice"},
      {&AgentEnds::goal, "the goal state"},
      {&AgentEnds::lattice_goal, "the goal state rounded onto the lattice"}};
  for (const AgentEnds& agent : agents) {
    const auto articulation = world.getArticulation(agent.name);
    for (const auto& [pick, what] : ends) {
      std::string problem =
          stateProblem(agent.space->arm(), *agent.space->validity().validityChecker(),
                       *articulation, agent.*pick, "agent '" + agent.name + "': " + what);
      if (!problem.empty()) return problem;
    }
  }
  if (agents.size() < 2) return {};
  const std::pair<Ends, const char*> together[] = {
      {&AgentEnds::start, "at their start states"},
      {&AgentEnds::lattice_start, "at their start states rounded onto the lattice"},
      {&AgentEnds::goal, "at their goal states"},
      {&AgentEnds::lattice_goal, "at their goal states rounded onto the lattice"}};
  // Like ends are compared with like, all starts or all goals together; one arm's start against
  // another's goal is not tested here.
  for (const auto& [pick, where] : together) {
    std::string problem = agentsContact(world, agents, pick, where);
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace qel::planner_interface_detail
