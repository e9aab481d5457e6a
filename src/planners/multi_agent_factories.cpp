#include "planners/multi_agent_factories.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "common/console.h"
#include "heuristics/bfs_remove_time_heuristic.h"
#include "heuristics/euclidean_remove_time_heuristic.h"
#include "kinematics/utils.h"
#include "planners/planner_factory_steps.h"
#include "planners/planner_registry.h"
#include "search/planners/ecbs.h"
#include "world/articulation.h"
#include "world/planning_world.h"

namespace qel {

namespace {

// A joint-space heuristic used on timed states: every state loses its time
// value before the wrapped heuristic sees it.
class RemoveTimeAdapter : public BaseHeuristic {
 public:
  explicit RemoveTimeAdapter(std::shared_ptr<BaseHeuristic> inner) : inner_(std::move(inner)) {}

  bool getHeuristic(const std::vector<double>& s1, const std::vector<double>& s2,
                    double& dist) override {
    return inner_->getHeuristic(untimed(s1), untimed(s2), dist);
  }
  bool getHeuristic(const std::vector<double>& s, double& dist) override {
    return inner_->getHeuristic(untimed(s), dist);
  }
  bool getHeuristic(const std::shared_ptr<Condition>& condition, double& dist) override {
    return inner_->getHeuristic(condition, dist);
  }
  void setGoalStateValue(const std::vector<double>& goal) override {
    inner_->setGoalStateValue(untimed(goal));
  }
  void setGoalCondition(std::shared_ptr<Condition> condition) override {
    inner_->setGoalCondition(std::move(condition));
  }
  std::shared_ptr<Condition> getGoalCondition() override { return inner_->getGoalCondition(); }
  void setStartStateValue(const std::vector<double>& start) override {
    inner_->setStartStateValue(untimed(start));
  }

 private:
  static std::vector<double> untimed(const std::vector<double>& s) {
    return std::vector<double>(s.begin(), s.empty() ? s.end() : s.end() - 1);
  }
  std::shared_ptr<BaseHeuristic> inner_;
};

// Registry heuristics are joint-space ones unless they drop the time
// themselves; the plain breadth-first one is the agent's timed one, `bfs`,
// whose breadth-first pass over the grid the action space shares.
std::shared_ptr<BaseHeuristic> timedHeuristic(
    const std::string& name, const std::string& agent,
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::shared_ptr<BFSRemoveTimeHeuristic>& bfs) {
  const auto& registry = heuristicFactoryRegistry();
  const auto factory = registry.find(name);
  if (factory == registry.end()) {
    throw std::runtime_error("Could not find heuristic factory for " + name);
  }
  if (isSharedBfsHeuristic(name)) return bfs;
  std::shared_ptr<BaseHeuristic> made(factory->second(agent, grid, world).release());
  if (dynamic_cast<BFSRemoveTimeHeuristic*>(made.get()) ||
      dynamic_cast<EuclideanRemoveTimeHeuristic*>(made.get())) {
    return made;
  }
  return std::make_shared<RemoveTimeAdapter>(std::move(made));
}

// End-effector distance (metres) from the goal below which a timed agent may snap.
constexpr double kTimedSnapThreshold = 0.05;

// Beyond this a weight or bound changes nothing more (the search is greedy,
// the focal list holds every state) and its products near overflow.
constexpr double kMaxFocalFactor = 1e6;

struct AgentParts {
  std::shared_ptr<BaseHeuristic> heuristic;
  std::shared_ptr<BFSRemoveTimeHeuristic> bfs;
  std::shared_ptr<ManipulationActionSpace> space;
};

// The focal searches' parameters, declared once per planner (the notices
// name it). The per-agent keys ("heuristic_<name>", "mprim_path_<name>",
// "resolution_<name>") are made from the agents' names and read below.
struct FocalParams {
  PlannerParam<double> weight_low_level_heuristic;
  PlannerParam<double> high_level_focal_suboptimality;
  PlannerParam<double> low_level_focal_suboptimality;
};

// "true"/"1" or "false"/"0" in full.
bool switchParam(const std::string& text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  throw ParamTextError("\"true\" or \"false\"");
}

// Conflicts are ended by clearance constraints (the default), or, with
// "false", resolved by the vertex and edge constraints alone as the plain
// conflict-based search does. Not written back: an absent key is the default.
const PlannerParam<bool> kConflictEndingConstraints{
    {"conflict_ending_constraints", "true", kNoWriteBack, nullptr, nullptr,
     "\"false\": conflicts are resolved by vertex and edge constraints alone, not by clearance "
     "constraints"},
    switchParam};

// The per-agent keys: each is the prefix followed by the agent's name.
const ParamKey kAgentHeuristic{"heuristic_<articulation>", "bfs", kNoWriteBack, nullptr, nullptr,
                               "the agent's heuristic"};
const ParamKey kAgentMprimPath{
    "mprim_path_<articulation>",
    "",
    kNoWriteBack,
    nullptr,
    nullptr,
    "the agent's timed motion-primitive file (empty: the shipped one for its joint count)"};
const ParamKey kAgentResolution{"resolution_<articulation>", "1", kWriteBack, nullptr, "degree",
                                "the agent's lattice step"};

constexpr const char* kWeightMeaning = "inflation of each agent's heuristic";
constexpr const char* kHighFocalMeaning = "focal bound of the search over conflicts (at least 1)";
constexpr const char* kLowFocalMeaning = "focal bound of each agent's timed search (at least 1)";

const FocalParams kEcbsParams{
    {{"weight_low_level_heuristic", "1.0", kWriteBack,
      "[KOVA]: No weight specified for ECBS. Using default: 1.0", nullptr, kWeightMeaning},
     doubleParam},
    {{"high_level_focal_suboptimality", "1.3", kWriteBack,
      "[KOVA]: No high-level suboptimality specified for ECBS. Using default: 1.3", nullptr,
      kHighFocalMeaning},
     doubleParam},
    {{"low_level_focal_suboptimality", "1.3", kWriteBack,
      "[KOVA]: No low-level suboptimality specified for ECBS. Using default: 1.3", nullptr,
      kLowFocalMeaning},
     doubleParam}};
const FocalParams kXecbsParams{
    {{"weight_low_level_heuristic", "1.0", kWriteBack,
      "[KOVA]: No weight specified for xECBS. Using default: 1.0", nullptr, kWeightMeaning},
     doubleParam},
    {{"high_level_focal_suboptimality", "1.3", kWriteBack,
      "[KOVA]: No high-level suboptimality specified for xECBS. Using default: 1.3", nullptr,
      kHighFocalMeaning},
     doubleParam},
    {{"low_level_focal_suboptimality", "1.3", kWriteBack,
      "[KOVA]: No low-level suboptimality specified for xECBS. Using default: 1.3", nullptr,
      kLowFocalMeaning},
     doubleParam}};

// The search multiplies heuristics by the weight and f-values by the focal
// bounds: a weight must be positive and a bound at least 1, both finite, or
// the focal lists lose their states (an infinite bound times a zero f is
// not a number). Only given values are read here: defaults are sound, and
// reading them would announce them again on a cache reuse.
void refuseUnusableFocalParams(const char* label, const FocalParams& declared,
                               const PlannerContext& context) {
  struct Rule {
    const ParamKey* key;
    double least;
    bool least_allowed;
    const char* wanted;
  };
  const Rule rules[] = {
      {&declared.weight_low_level_heuristic, 0.0, false, "a number above 0 and at most 1e6"},
      {&declared.high_level_focal_suboptimality, 1.0, true, "a number from 1 to 1e6"},
      {&declared.low_level_focal_suboptimality, 1.0, true, "a number from 1 to 1e6"}};
  for (const Rule& rule : rules) {
    const std::string* text = findStringSetting(context, rule.key->key);
    if (text == nullptr) continue;
    double value = std::nan("");
    try {
      std::size_t used = 0;
      value = std::stod(*text, &used);
      if (used != text->size()) value = std::nan("");
    } catch (const std::logic_error&) {
    }
    const bool usable = std::isfinite(value) && value <= kMaxFocalFactor &&
                        (value > rule.least || (rule.least_allowed && value == rule.least));
    if (!usable) {
      throw std::invalid_argument(std::string(label) + ": '" + rule.key->key + "' must be " +
                                  rule.wanted + ", got '" + *text + "'.");
    }
  }
}

// Low-level expansions before an arm's focal search turns to the f order:
// on the multi-arm bench's crossing arms, from the first expansion on solved
// more problems than never, but left two arms crossing (seed 10) without a
// path; 20 solves those and the three arms whose third search stalled. Once
// FOCAL keeps no state beyond its bound, 50 solves more with 4, 6 and 8
// arms (xECBS 27 of 30 against 26 for 100) and takes fewer expansions with
// 2 (xECBS 796 against 1082 for 20 over ten problems, ECBS 1050 against 1726).
constexpr long kArmFocalBudget = 50;

template <class PlannerT, class ParamsT>
std::shared_ptr<Planner> makeOrUpdate(const char* label, bool experience,
                                      const FocalParams& declared,
                                      std::vector<std::string>& agent_names,
                                      PlannerContext& context,
                                      const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                      const std::shared_ptr<dova::OccupancyGrid>& grid,
                                      std::shared_ptr<MultiAgentPlanningConfiguration>& cache) {
  std::vector<std::vector<std::string>> heuristic_names;
  for (const auto& name : agent_names) {
    heuristic_names.push_back(
        {stringSettingOr(context, "heuristic_" + name, kAgentHeuristic.fallback)});
  }
  std::vector<std::string> mprim_paths;
  for (const auto& name : agent_names) {
    mprim_paths.push_back(stringSettingOr(context, "mprim_path_" + name, kAgentMprimPath.fallback));
  }
  const bool verbose = parseVerboseFlag(context);
  refuseUnusableFocalParams(label, declared, context);
  readOptionalParam(context, kConflictEndingConstraints);  // refused before anything changes

  if (isMultiAgentCacheValid(agent_names, label, heuristic_names, mprim_paths, context, cache)) {
    cache->planner->resetPlanningData();
    for (const auto& entry : cache->action_spaces) entry.second->resetPlanningData();
    return cache->planner;
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<AgentParts> parts;
  for (std::size_t i = 0; i < agent_names.size(); ++i) {
    const std::string& name = agent_names[i];
    const auto articulation = world->getArticulation(name);
    if (!articulation) {
      throw std::runtime_error("Articulation " + name + " not found in planning world");
    }
    const int dof = static_cast<int>(articulation->getQposDim());
    const std::string path =
        mprim_paths[i].empty() ? defaultMprimPath(dof, true, false) : mprim_paths[i];
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error) {
      throw std::runtime_error("Mprim path does not exist: " + path);
    }
    auto type = std::make_shared<ManipulationType>(path);
    const double res = parseResolution(
        "resolution_" + name,
        stringSettingOrWriteBack(context, "resolution_" + name, kAgentResolution.fallback));
    std::vector<double> discretization(static_cast<std::size_t>(dof), res * utils::kPi / 180.0);
    discretization.push_back(1.0);
    type->setStateDiscretization(discretization);

    AgentParts agent;
    agent.bfs = std::make_shared<BFSRemoveTimeHeuristic>(grid, world, name);
    agent.heuristic = timedHeuristic(heuristic_names[i].front(), name, grid, world, agent.bfs);
    agent.space = std::make_shared<ManipulationActionSpace>(world, name, *type, agent.bfs.get());
    agent.space->arm().setOtherPlannedArticulations(otherPlannedArticulations(world, agent_names));
    agent.space->arm().settings().use_validity_cache = true;
    // A snap is one time step: only a short one keeps the other agents'
    // view of the motion (one step at a time) meaningful.
    agent.space->arm().manipulationType()->snap_c_threshold_ = kTimedSnapThreshold;
    // xECBS keeps the validity of joint transitions across its high-level
    // nodes (the memo is keyed on joints only, so every time step shares it).
    agent.space->arm().settings().use_experience = experience;
    parts.push_back(std::move(agent));
  }

  ParamsT params;
  params.verbose = verbose;
  params.weight_low_level_heuristic = readParam(context, declared.weight_low_level_heuristic);
  params.high_level_focal_suboptimality =
      readParam(context, declared.high_level_focal_suboptimality);
  params.low_level_focal_suboptimality = readParam(context, declared.low_level_focal_suboptimality);
  params.conflict_ending_constraints = readParam(context, kConflictEndingConstraints);
  params.low_level_focal_budget = kArmFocalBudget;
  params.low_level_heuristic_ptrs.clear();
  for (const auto& agent : parts) params.low_level_heuristic_ptrs.push_back(agent.heuristic.get());

  cache = std::make_shared<MultiAgentPlanningConfiguration>();
  cache->search = std::make_shared<PlannerT>(params);
  cache->planner = cache->search;
  for (std::size_t i = 0; i < agent_names.size(); ++i) {
    const std::string& name = agent_names[i];
    cache->heuristics[name] = {parts[i].heuristic};
    cache->bfs_heuristics[name] = parts[i].bfs;
    cache->action_spaces[name] = parts[i].space;
    cache->manipulation_spaces[name] = parts[i].space;
    cache->heuristic_names[name] = heuristic_names[i];
    cache->mprim_paths[name] = mprim_paths[i];
    cache->agent_names.insert(name);
  }
  cache->planner_name = label;
  cache->context = context;

  if (!experience) {
    const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count() /
                    1000000;
    console::notice() << "[KOVA]: ECBS planner created from scratch in " << ms << "ms.";
  }
  return cache->planner;
}

// The keys every agent's build reads, in reading order.
std::vector<const ParamKey*> agentKeys() {
  return {&kAgentHeuristic, &kAgentMprimPath, &kVerboseParam, &kAgentResolution};
}

template <class PlannerT, class ParamsT>
PlannerDescriptor multiAgentPlanner(const char* id, bool experience, const FocalParams& declared) {
  PlannerDescriptor planner;
  planner.id = id;
  planner.agents = AgentKind::kMulti;
  planner.action_space = ActionSpaceKind::kMultiAgent;
  planner.params = {&declared.weight_low_level_heuristic, &declared.high_level_focal_suboptimality,
                    &declared.low_level_focal_suboptimality, &kConflictEndingConstraints};
  planner.step_keys = agentKeys();
  planner.shares_experience = experience;
  planner.make_multi = [id, experience, &declared](
                           std::vector<std::string>& agent_names, PlannerContext& context,
                           std::shared_ptr<PlanningWorldTpl<double>> world,
                           std::shared_ptr<dova::OccupancyGrid> grid,
                           std::shared_ptr<MultiAgentPlanningConfiguration>& cache) {
    return makeOrUpdate<PlannerT, ParamsT>(id, experience, declared, agent_names, context, world,
                                           grid, cache);
  };
  return planner;
}

}  // namespace

const PlannerDescriptor& ecbsPlanner() {
  static const PlannerDescriptor planner =
      multiAgentPlanner<ECBS, ECBSParams>("ECBS", false, kEcbsParams);
  return planner;
}

const PlannerDescriptor& xecbsPlanner() {
  static const PlannerDescriptor planner =
      multiAgentPlanner<EAECBS, EAECBSParams>("xECBS", true, kXecbsParams);
  return planner;
}

}  // namespace qel
