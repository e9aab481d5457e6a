/*
 * Declares the text settings of the MGS planner and builds the planner from them. The descriptor
 * carries two callbacks: heuristicNames supplies three heuristic names, and makeMGS expects the
 * built heuristics in that same order. makeMGS sends the search settings into an MGSParams record,
 * while root, snap and thread settings are clamped and written to the action space. Some defaults
 * depend on g_num or on the hardware thread count, so those two are obtained first. The space's
 * values are all read before the first is written, so a refused one leaves the space as it was.
 */
#include "planners/mgs_factory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "action_space/mgs/manipulation_mgs_action_space.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/heuristic_factories.h"
#include "planners/planner_factory_steps.h"
#include "planners/search_planner_factories.h"
#include "planners/single_agent_build.h"
#include "search/planners/mgs.h"

namespace qel {
namespace {

// The planner's parameters; "snap_fresh_ik_period" is a setting of the space.
const PlannerParam<std::string> kHeuristic{
    {"heuristic", "joint_steps", kNoWriteBack, nullptr, nullptr,
     "heuristic between two states, in every graph (not \"bfs\")"},
    textParam};
const PlannerParam<std::string> kAnchorHeuristic{
    {"anchor_heuristic", "bfs", kNoWriteBack, nullptr, nullptr,
     "heuristic to the goal of the anchor search"},
    textParam};
const PlannerParam<std::string> kAnchorFallbackHeuristic{
    {"anchor_fallback_heuristic", "joint_steps", kNoWriteBack, nullptr, nullptr,
     "used where the anchor heuristic has no value"},
    textParam};
// Takes effect only when the anchor heuristic is a BFSHeuristic; makeMGS otherwise leaves the text
// unparsed.
const PlannerParam<double> kAnchorOrientationWeight{
    {"anchor_orientation_weight", "0", kWriteBack, nullptr, nullptr,
     "weight of the hand's orientation error in a \"bfs\" anchor"},
    nonNegativeParam};
const PlannerParam<std::string> kWeight{
    {"weight", "100", kWriteBack, "No weight specified for MGS. Using default: 100", nullptr,
     "f = g + weight * h in every graph"},
    textParam};
const PlannerParam<bool> kAnchorSwitchOnStall{
    {"anchor_switch_on_stall", "true", kWriteBack, nullptr, nullptr,
     "a stalled start graph follows the anchor alone"},
    boolParam};
const PlannerParam<bool> kLazyEdges{{"lazy_edges", "false", kWriteBack, nullptr, nullptr,
                                     "motions are checked only on a candidate path"},
                                    boolParam};
const PlannerParam<bool> kLazyPrefixSalvage{
    {"lazy_prefix_salvage", "true", kWriteBack, nullptr, nullptr,
     "with lazy edges, motions found valid stay checked after a blocked path"},
    boolParam};
const PlannerParam<std::string> kLazyBridgeTargets{
    {"lazy_bridge_targets", "tentative", kWriteBack, nullptr, nullptr,
     "any text but \"committed\": bridges may end at states not yet expanded"},
    textParam};
// Kept as text so that makeMGS can quote what was given when the number is below 2.
const PlannerParam<std::string> kGNum{
    {"g_num", "10", kWriteBack, "No g_num specified for MGS. Using default: 10 graphs", nullptr,
     "most graphs: start, goal and roots (at least 2)"},
    textParam};
const PlannerParam<bool> kAnchorSearch{{"anchor_search", "true", kWriteBack, nullptr, nullptr,
                                        "the start graph also expands by the anchor"},
                                       boolParam};
const PlannerParam<std::string> kGraphGrowth{
    {"graph_growth", "on_stall", kWriteBack, nullptr, nullptr,
     "\"on_stall\" (a root per stall) or \"upfront\" (all roots first)"},
    textParam};
const PlannerParam<int> kStallWindow{{"stall_window", "50", kWriteBack, nullptr, nullptr,
                                      "start-graph expansions without progress that make a stall"},
                                     intParam};
const PlannerParam<int> kRootInterval{{"root_interval", "0", kWriteBack, nullptr, nullptr,
                                       "above 0: also a root every that many expansions"},
                                      intParam};
const PlannerParam<std::string> kRootSelection{
    {"root_selection", "frontier_nearest", kWriteBack, nullptr, nullptr,
     "\"frontier_nearest\" or \"sequential\" (as the space hands them out)"},
    textParam};
const PlannerParam<bool> kNonblockingRoots{{"nonblocking_roots", "false", kWriteBack, nullptr,
                                            nullptr, "ask for a root only when one is ready"},
                                           boolParam};
const PlannerParam<int> kGoalRoots{{"goal_roots", "1", kWriteBack, nullptr, nullptr,
                                    "goal configurations that root the goal graph"},
                                   intParam};
const PlannerParam<std::string> kBridgeNn{
    {"bridge_nn", "kd_tree", kWriteBack, nullptr, nullptr,
     "how a bridge partner is found: \"kd_tree\" or \"heuristic\" (a scan)"},
    textParam};
// Zero, negative and NaN values all end up as a clearance of 0 in makeMGS.
const PlannerParam<double> kRootClearance{
    {"root_clearance", "0.05", kWriteBack, nullptr, "m", "least obstacle distance of a root"},
    doubleParam};
// The defaults of these three follow the machine and "g_num".
const PlannerParam<std::string> kRootIkThreads{
    {"root_ik_threads", nullptr, kWriteBack, nullptr, nullptr,
     "threads solving roots' inverse kinematics, 0 is one (absent: half the hardware threads, at "
     "least 1)"},
    textParam};
// A given value is still held between 0 and g_num - 2 before it reaches the space.
const PlannerParam<int> kRootPrefetch{{"root_prefetch", nullptr, kWriteBack, nullptr, nullptr,
                                       "roots prepared ahead (absent: g_num - 2)"},
                                      intParam};
// 0 means one thread.
const PlannerParam<int> kExpansionThreads{
    {"expansion_threads", nullptr, kWriteBack, nullptr, nullptr,
     "threads expanding states, 0 is one (absent: the hardware threads)"},
    threadCountOrZeroParam};
const PlannerParam<int> kSnapIkSeeds{{"snap_ik_seeds", "1", kWriteBack, nullptr, nullptr,
                                      "inverse-kinematics seeds per snap attempt"},
                                     intParam};
// Has no fallback text because an absent key must keep whatever period the space's settings
// already hold.
const PlannerParam<int> kSnapFreshIkPeriod{
    {"snap_fresh_ik_period", nullptr, kNoWriteBack, nullptr, nullptr,
     "with a full goal cache, fresh goals on every n-th snap attempt, 0 never (absent: the space's "
     "1)"},
    intParam};

// The choice among named texts, or the key's error naming the text.
int choice(const std::string& text, const std::vector<std::pair<const char*, int>>& options,
           const std::string& message) {
  // The match is exact and case-sensitive: with the graph_growth options "on_stall" gives 1, while
  // "On_Stall" matches nothing and reaches the throw.
  for (const auto& [name, value] : options) {
    if (text == name) return value;
  }
  throw std::runtime_error(message + text);
}

// The order is a contract with makeMGS, which takes index 0 as the main heuristic, 1 as the anchor
// and 2 as the anchor's fallback. Reordering the list would silently swap their roles.
std::vector<std::string> heuristicNames(PlannerContext& context) {
  std::vector<std::string> names = {readParam(context, kHeuristic),
                                    readParam(context, kAnchorHeuristic),
                                    readParam(context, kAnchorFallbackHeuristic)};
  // Only the main name is tested, because that heuristic compares pairs of states in every graph;
  // the anchor may be the breadth-first one, and is by default.
  if (isSharedBfsHeuristic(names[0])) {
    throw std::runtime_error(
        "MGS 'heuristic' must measure distances between two arbitrary states (e.g. "
        "joint_euclidean); bfs only measures distance to the goal. Use it as "
        "'anchor_heuristic' instead.");
  }
  return names;
}

// Needs at least three entries in the parts' heuristics. The record receives raw pointers to them
// and does not keep them alive, so their owner has to outlive the planner's use of them.
std::shared_ptr<Planner> makeMGS(PlannerContext& context, const SingleAgentParts& parts,
                                 ManipulationMGSActionSpace& space) {
  const auto& heuristics = parts.heuristics;
  const std::string orientation_weight = *paramText(context, kAnchorOrientationWeight);
  // The cast gives null for another kind of anchor, which has no orientation weight to set.
  if (auto* anchor_bfs = dynamic_cast<BFSHeuristic*>(heuristics[1].get())) {
    anchor_bfs->orientation_weight_ = parseParam(kAnchorOrientationWeight, orientation_weight);
  }
  const std::string weight_text = readParam(context, kWeight);

  MGSParams record;
  record.heuristic = heuristics[0].get();
  record.anchor_heuristic = heuristics[1].get();
  record.anchor_fallback_heuristic = heuristics[2].get();
  // The text is converted under the non-negative rule, so a weight of 0 is accepted and the search
  // then orders states by g alone.
  record.weight = numberSetting(kWeight.key, weight_text, nonNegativeParam);

  record.anchor_switch_on_stall = readParam(context, kAnchorSwitchOnStall);
  record.lazy_edges = readParam(context, kLazyEdges);
  record.lazy_prefix_salvage = readParam(context, kLazyPrefixSalvage);
  record.tentative_bridge_targets = readParam(context, kLazyBridgeTargets) != "committed";
  const std::string g_num_text = readParam(context, kGNum);
  // The int bounds make the cast lossless, and their width lets values such as 1 or -3 through to
  // the check below, which explains the minimum.
  const int g_num = static_cast<int>(integerSetting(kGNum.key, g_num_text, INT_MIN, INT_MAX));
  // Besides guaranteeing a start and a goal graph, this keeps g_num - 2, the number of graphs left
  // for roots, from going negative in the prefetch default and its clamp.
  if (g_num < 2) {
    throw std::runtime_error("MGS g_num must be at least 2 (start and goal graphs). Got: " +
                             g_num_text);
  }
  record.num_graphs = g_num;
  record.anchor_search = readParam(context, kAnchorSearch);
  // The record stores the numbers, not the texts, so these pairs must agree with how the search
  // reads graph_growth.
  record.graph_growth = choice(readParam(context, kGraphGrowth), {{"upfront", 0}, {"on_stall", 1}},
                               "MGS graph_growth must be 'on_stall' or 'upfront'. Got: ");
  record.stall_window = readParam(context, kStallWindow);
  record.root_interval = readParam(context, kRootInterval);
  record.root_selection =
      choice(readParam(context, kRootSelection), {{"frontier_nearest", 1}, {"sequential", 0}},
             "MGS root_selection must be 'frontier_nearest' or 'sequential'. Got: ");
  record.nonblocking_roots = readParam(context, kNonblockingRoots);
  record.goal_roots = readParam(context, kGoalRoots);
  record.bridge_nn = choice(readParam(context, kBridgeNn), {{"kd_tree", 1}, {"heuristic", 0}},
                            "MGS bridge_nn must be 'kd_tree' or 'heuristic'. Got: ");
  const double clearance = readParam(context, kRootClearance);
  // The standard allows 0 here when the count is unknown; both thread defaults below then become
  // 1.
  const unsigned hardware = std::thread::hardware_concurrency();
  // Half the threads, rounded down, but at least 1: 16 gives "8", 3 gives "1". The temporary
  // string behind c_str() lives until the end of this statement, and the result is stored as a
  // string of its own.
  const std::string ik_threads_text =
      readParam(context, kRootIkThreads,
                (hardware / 2 > 1 ? std::to_string(hardware / 2) : std::string("1")).c_str());
  // With the default g_num of 10 this gives 8, one for each graph that is neither start nor goal.
  const int prefetch = readParam(context, kRootPrefetch, std::to_string(g_num - 2).c_str());
  // 0 means one thread.
  const int ik_threads =
      static_cast<int>(integerSetting(kRootIkThreads.key, ik_threads_text, 0, kMaxPlannerThreads));
  // max(1u, hardware) turns an unknown count into one thread, so the default text is never "0".
  const int expansion_threads =
      readParam(context, kExpansionThreads, std::to_string(std::max(1u, hardware)).c_str());
  const int snap_seeds = readParam(context, kSnapIkSeeds);
  // An absent key yields the period currently in the space's settings, so the assignment further
  // down writes the same value back. A reused space therefore keeps an earlier period instead of
  // returning to a default.
  const int snap_period = readOptionalParam(context, kSnapFreshIkPeriod)
                              .value_or(space.arm().settings().snap_fresh_ik_period);
  record.verbose = parts.verbose;

  // Everything is parsed: settings go to the space.
  space.nonblocking_roots_ = record.nonblocking_roots;
  space.root_clearance_ = clearance > 0.0 ? clearance : 0.0;  // a NaN becomes 0 too
  // A setting of 0 becomes one thread here; the same floor of 1 applies to the expansion threads
  // and snap seeds below.
  space.root_ik_threads_ = std::max(1, ik_threads);
  // With g_num 10 the limit is 8, so 20 becomes 8 and -3 becomes 0. With g_num 2 the result is 0
  // whatever was asked, as no graph is left for a root.
  space.root_prefetch_ = std::min(std::max(prefetch, 0), g_num - 2);
  space.expansion_threads_ = std::max(1, expansion_threads);
  space.snap_ik_seeds_ = std::max(1, snap_seeds);
  space.arm().settings().snap_fresh_ik_period = snap_period;

  if (const auto seconds = readTimeLimit(context)) {
    record.time_limit = *seconds;
  } else {
    // The notice spells out its number, so it has to be edited together with
    // kDefaultSearchTimeLimit.
    printDefaultNotice("No time limit specified for MGS. Using default: 10.0s");
    record.time_limit = kDefaultSearchTimeLimit;
  }
  return std::make_shared<MGS>(record);
}

}  // namespace

const PlannerDescriptor& mgsPlanner() {
  // Built on the first call and shared by later ones; the language makes that initialisation
  // thread-safe. The list holds addresses of the constants above, which last as long as the
  // program. A new setting has to be both listed here and read in makeMGS or heuristicNames, since
  // neither follows from its declaration.
  static const PlannerDescriptor planner = singleAgentPlanner<ActionSpaceKind::kMGS>(
      "MGS",
      {&kHeuristic,
       &kAnchorHeuristic,
       &kAnchorFallbackHeuristic,
       &kAnchorOrientationWeight,
       &kWeight,
       &kAnchorSwitchOnStall,
       &kLazyEdges,
       &kLazyPrefixSalvage,
       &kLazyBridgeTargets,
       &kGNum,
       &kAnchorSearch,
       &kGraphGrowth,
       &kStallWindow,
       &kRootInterval,
       &kRootSelection,
       &kNonblockingRoots,
       &kGoalRoots,
       &kBridgeNn,
       &kRootClearance,
       &kRootIkThreads,
       &kRootPrefetch,
       &kExpansionThreads,
       &kSnapIkSeeds,
       &kSnapFreshIkPeriod},
      {"MGS", MprimNotice::kDof, true, heuristicNames}, makeMGS);
  return planner;
}

}  // namespace qel
