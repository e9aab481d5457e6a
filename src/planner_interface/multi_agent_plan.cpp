#include "planner_interface/multi_agent_plan.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "action_space/manipulation_action_space.h"
#include "action_space/validity/validity_backend_registry.h"
#include "common/console.h"
#include "heuristics/bfs_remove_time_heuristic.h"
#include "planner_interface/arms_snapshot.h"
#include "planner_interface/multi_agent_ends.h"
#include "planner_interface/multi_agent_shortcut.h"
#include "planner_interface/planner_interface_internal.h"
#include "planners/multi_agent_planning_configuration.h"
#include "planners/planner_descriptor.h"
#include "planners/planner_factory_steps.h"
#include "search/experiences/experiences_collective.h"
#include "search/planners/ecbs.h"
#include "world/planning_world.h"

namespace qel {

using namespace planner_interface_detail;

namespace {

using World = std::shared_ptr<PlanningWorldTpl<double>>;

std::pair<std::map<std::string, std::vector<double>>,
          std::map<std::string, utils::GoalConstraint<double>>>
processStartStatesAndGoalConstraints(
    const World& world, const std::map<std::string, std::vector<double>>& starts,
    const std::map<std::string, utils::GoalConstraint<double>>& goals) {
  if (starts.size() == goals.size()) return {starts, goals};
  std::map<std::string, std::vector<double>> kept_starts;
  std::map<std::string, utils::GoalConstraint<double>> kept_goals;
  for (const auto& [name, start] : starts) {
    const auto goal = goals.find(name);
    if (goal != goals.end()) {
      kept_starts.emplace(name, start);
      kept_goals.emplace(name, goal->second);
      continue;
    }
    console::warning() << "[KOVA]: Articulation " << name
                       << " is not in the goal constraints, setting its pose to its start state.";
    const auto articulation = world->getArticulation(name);
    articulation->setQpos(
        Eigen::Map<const Eigen::VectorXd>(start.data(), static_cast<Eigen::Index>(start.size())),
        false);
    world->setArticulationPlanned(name, false);
  }
  // A goal without a start cannot be planned for; it is dropped, and said so.
  for (const auto& entry : goals) {
    if (starts.count(entry.first) == 0) {
      console::warning() << "[KOVA]: Articulation " << entry.first
                         << " has a goal but no start state, dropping its goal.";
    }
  }
  return {kept_starts, kept_goals};
}

std::vector<double> onLattice(std::vector<double> state, const ManipulationActionSpace& space) {
  const auto& disc = space.arm().manipulationType()->state_discretization_;
  for (std::size_t i = 0; i < disc.size() && i < state.size(); ++i) {
    state[i] = disc[i] * std::round(state[i] / disc[i]);
  }
  return state;
}

// The single-arm checks of an agent must not see the other agents (their
// conflicts are the search's business), but everything else where it stands
// now: each agent checks in its own copy of the world without the others,
// on the backend the planner was made for.
void giveAgentsOwnWorlds(const World& world, const std::vector<std::string>& names,
                         const std::vector<std::shared_ptr<ManipulationActionSpace>>& spaces,
                         const ValidityBackend& backend) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto copy = std::make_shared<PlanningWorldTpl<double>>(*world);
    for (const auto& other : names) {
      if (other != names[i]) copy->removeArticulation(other);
    }
    ManipulationActionSpace& space = *spaces[i];
    auto checker = backend.make_checker(copy, names[i], false);
    space.validity().setMultiArmChecker(
        backend.make_multi_arm_checker ? backend.make_multi_arm_checker(world, names[i], checker)
                                       : nullptr);
    space.arm().setEndEffectorPoseFn(nullptr);
    space.validity().setValidityChecker(std::move(checker));
    space.validity().clearValidityCache();
  }
}

// The agents' timed paths, and the space whose inter-arm certification the
// shortcut of those paths uses (any agent's; null without paths).
struct MultiAgentSearch {
  Paths paths;
  std::shared_ptr<ManipulationActionSpace> shortcut_space;
};

// Refuses a request the cache cannot plan: no cache, an agent the world
// lacks, or malformed starts and goals.
void refuseUnplannableRequest(const PlannerDescriptor& requested, const World& world,
                              const std::shared_ptr<MultiAgentPlanningConfiguration>& cache,
                              const std::map<std::string, std::vector<double>>& start_states,
                              const std::map<std::string, utils::GoalConstraint<double>>& goals) {
  if (!cache) {
    throw std::runtime_error(
        "No multi-agent planner cache found. Call makePlanner first with a multi-robot planner.");
  }
  for (const auto& entry : start_states) {
    if (!world->getArticulation(entry.first)) {
      throw std::runtime_error("Articulation " + entry.first + " not found in planning world");
    }
  }
  // Under the planner that shares experience only the starts must name
  // articulations: a goal of no articulation is dropped by the filter after.
  if (!requested.shares_experience) {
    for (const auto& entry : goals) {
      if (!world->getArticulation(entry.first)) {
        throw std::runtime_error("Articulation " + entry.first + " not found in planning world");
      }
    }
  }
  std::set<std::string> agents;
  for (const auto& entry : cache->action_spaces) agents.insert(entry.first);
  refuseMalformedMultiRequest(*world, start_states, goals, agents,
                              readJointLimitTolerance(cache->context));
}

// The planned agents in the order of their names, each with its space and
// its low-level heuristic.
struct Agents {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<ManipulationActionSpace>> manipulation;
  std::vector<std::shared_ptr<SubcostConstrainedActionSpace>> spaces;
  std::vector<BaseHeuristic*> low_level;
};

Agents agentsOf(const MultiAgentPlanningConfiguration& cache,
                const std::map<std::string, std::vector<double>>& starts) {
  Agents agents;
  for (const auto& entry : starts) {
    const std::string& name = entry.first;
    const auto found = cache.manipulation_spaces.find(name);
    if (found == cache.manipulation_spaces.end() || !found->second)
      throw std::runtime_error("Action space for " + name + " is not a ManipulationActionSpace");
    agents.names.push_back(name);
    agents.manipulation.push_back(found->second);
    agents.spaces.push_back(found->second);
    // Each agent's own heuristic, whatever order the factory saw the agents in.
    const auto h = cache.heuristics.find(name);
    agents.low_level.push_back(
        h != cache.heuristics.end() && !h->second.empty() ? h->second.front().get() : nullptr);
  }
  return agents;
}

// Each agent's ends within its limits, and on its lattice.
std::vector<AgentEnds> endsOf(const Agents& agents,
                              const std::map<std::string, std::vector<double>>& starts,
                              const std::map<std::string, utils::GoalConstraint<double>>& goals) {
  std::vector<AgentEnds> ends;
  for (std::size_t i = 0; i < agents.names.size(); ++i) {
    ManipulationActionSpace& space = *agents.manipulation[i];
    AgentEnds agent{agents.names[i], &space, starts.at(agents.names[i]), {}, {}, {}};
    const Eigen::VectorXd& goal = goals.at(agents.names[i]).joints.front();
    agent.goal.assign(goal.data(), goal.data() + goal.size());
    space.wrapAnglesToLimits(agent.start);
    space.wrapAnglesToLimits(agent.goal);
    agent.lattice_start = onLattice(agent.start, space);
    agent.lattice_goal = onLattice(agent.goal, space);
    ends.push_back(std::move(agent));
  }
  return ends;
}

// The timed lattice ends the search takes (a goal at any time), after each
// agent's space and goal heuristic are made ready for them.
void prepareSearchEnds(const MultiAgentPlanningConfiguration& cache, const Agents& agents,
                       const std::vector<AgentEnds>& ends,
                       std::vector<std::vector<double>>& start_list,
                       std::vector<std::vector<double>>& goal_list) {
  for (std::size_t i = 0; i < agents.names.size(); ++i) {
    ManipulationActionSpace& space = *agents.manipulation[i];
    space.validity().clearValidityCache();
    std::vector<double> s = ends[i].lattice_start;
    s.push_back(0.0);
    std::vector<double> g = ends[i].lattice_goal;
    g.push_back(-1.0);
    const auto bfs = cache.bfs_heuristics.find(agents.names[i]);
    if (bfs != cache.bfs_heuristics.end() && bfs->second) bfs->second->setGoalStateValue(g);
    start_list.push_back(std::move(s));
    goal_list.push_back(std::move(g));
    // The transition memo is only good for the scene it was made in.
    space.experiences_collective_ = std::make_shared<ExperiencesCollective>();
    space.resetPlanningData();
  }
}

MultiAgentSearch planMultiAgentSearch(
    const PlannerDescriptor& requested, const World& world,
    const std::shared_ptr<MultiAgentPlanningConfiguration>& cache,
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goals_in) {
  const std::string& label = requested.id;
  refuseUnplannableRequest(requested, world, cache, start_states, goals_in);
  // Agents frozen by an earlier call take part again when they have a goal now.
  for (const auto& entry : start_states) {
    if (goals_in.count(entry.first) != 0 && cache->agent_names.count(entry.first) != 0) {
      world->setArticulationPlanned(entry.first, true);
    }
  }
  const auto [starts, goals] = processStartStatesAndGoalConstraints(world, start_states, goals_in);

  // Every multi-agent planner is a conflict-based search.
  auto planner = cache->descriptor == &requested ? cache->search : nullptr;
  if (!planner) throw std::runtime_error("Multi-agent planner is not " + label);

  const Agents agents = agentsOf(*cache, starts);
  MultiAgentSearch result;
  if (agents.names.empty()) return result;
  const std::string* backend_name = findStringSetting(cache->context, "validity_backend");
  const auto& backends = ValidityBackendRegistry::instance();
  giveAgentsOwnWorlds(world, agents.names, agents.manipulation,
                      backend_name ? backends.at(*backend_name) : backends.fallback());

  const std::vector<AgentEnds> ends = endsOf(agents, starts, goals);
  // A hopeless request ends here, before a search that could only fail
  // after its full time or return a colliding motion.
  const std::string problem = multiAgentEndsProblem(*world, ends);
  if (!problem.empty()) {
    console::error(std::cerr) << label << ": " << problem;
    console::error(std::cerr) << label << ": No path found";
    return result;
  }

  std::vector<std::vector<double>> start_list, goal_list;
  prepareSearchEnds(*cache, agents, ends, start_list, goal_list);
  planner->setLowLevelHeuristics(agents.low_level);
  planner->initializePlanner(agents.spaces, agents.names, start_list, goal_list);
  std::unordered_map<int, PathType> paths;
  if (!planner->plan(paths)) {
    console::error(std::cerr) << label << ": No path found";
    return result;
  }
  result.shortcut_space = agents.manipulation.front();
  for (const auto& [index, path] : paths) {
    if (index >= 0 && static_cast<std::size_t>(index) < agents.names.size()) {
      result.paths[agents.names[static_cast<std::size_t>(index)]] = path;
    } else {
      console::error(std::cerr) << "Invalid robot index: " << index;
    }
  }
  return result;
}

}  // namespace

MultiAgentPlan::MultiAgentPlan(std::shared_ptr<PlanningWorldTpl<double>> world,
                               std::shared_ptr<MultiAgentPlanningConfiguration> cache)
    : world_(std::move(world)), cache_(std::move(cache)) {}

std::map<std::string, Trajectory> MultiAgentPlan::run(
    const std::map<std::string, std::vector<double>>& start_states,
    const std::map<std::string, utils::GoalConstraint<double>>& goal_constraints) {
  if (!cache_) {
    throw std::runtime_error(
        "No multi-agent planner cache found. Call makePlanner first with a multi-robot planner.");
  }
  const PlannerDescriptor* planner = cache_->descriptor;
  if (!planner || planner->agents != AgentKind::kMulti) {
    throw std::runtime_error("Unsupported multi-agent planner: " + cache_->planner_name);
  }
  // A call that raises or finds nothing leaves every arm as it found it.
  ArmsSnapshot before(*world_);
  MultiAgentSearch search =
      planMultiAgentSearch(*planner, world_, cache_, start_states, goal_constraints);
  Paths& paths = search.paths;

  std::map<std::string, std::shared_ptr<ValidityChecker>> checkers;
  for (const auto& entry : paths) {
    const auto found = cache_->manipulation_spaces.find(entry.first);
    if (found != cache_->manipulation_spaces.end() && found->second) {
      checkers[entry.first] = found->second->validity().validityChecker();
    }
  }
  // A failed shortcut would leave agents out: keep the planned paths then.
  Paths shortcut;
  if (shortcutPaths(paths, world_, search.shortcut_space.get(), shortcut, checkers)) {
    paths = shortcut;
  }

  std::map<std::string, Trajectory> result;
  for (const auto& [agent, path] : paths) {
    Trajectory trajectory;
    for (const auto& state : path) {
      if (state.empty()) {
        throw std::runtime_error("planMultiAgent: agent " + agent +
                                 " has an empty state in its path.");
      }
      trajectory.positions.emplace_back(state.begin(), state.end() - 1);
      trajectory.velocities.emplace_back(state.size() - 1, 0.0);
      trajectory.accelerations.emplace_back(state.size() - 1, 0.0);
      trajectory.times.push_back(state.back());
    }
    result[agent] = std::move(trajectory);
  }
  if (result.empty()) {
    before.restore();
  } else {
    before.keep();
  }
  return result;
}

MultiAgentPlan::Paths MultiAgentPlan::search(
    const PlannerDescriptor& planner, const std::map<std::string, std::vector<double>>& starts,
    const std::map<std::string, utils::GoalConstraint<double>>& goals) {
  return planMultiAgentSearch(planner, world_, cache_, starts, goals).paths;
}

}  // namespace qel
