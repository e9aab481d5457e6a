/*
 * Describes the "wPASE" planner and builds it from text settings. The descriptor names the two
 * heuristics through heuristicNames, and makeWPASE then receives the built heuristics and combines
 * them with weights, time limit and thread count into one search record. Absent settings fall back
 * to defaults, with a notice for the time limit and the thread count.
 */
#include "planners/wpase_factory.h"

#include <stdexcept>
#include <vector>

#include "planners/planner_factory_steps.h"
#include "planners/search_planner_factories.h"
#include "planners/single_agent_build.h"
#include "search/planners/pase.h"

namespace qel {
namespace {

const PlannerParam<std::string> kHeuristic{
    {"heuristic", "joint_euclidean", kNoWriteBack, nullptr, nullptr,
     "heuristic of a state to the goal (names as for \"Astar\")"},
    textParam};
const PlannerParam<std::string> kIHeuristic{
    {"i_heuristic", "joint_euclidean", kNoWriteBack, nullptr, nullptr,
     "heuristic between two states, for the test that a state is independent of those being "
     "expanded"},
    textParam};
// The default is written back into the context, so the stored context shows the weight actually
// used and a later request that spells out "50" still matches it.
const PlannerParam<double> kWeight{
    {"weight", "50", kWriteBack, "No weight specified. Using default: 50", nullptr,
     "f = g + weight * h"},
    nonNegativeParam};
const PlannerParam<double> kIWeight{
    {"i_weight", "100.0", kWriteBack, "No i_weight specified. Using default: 100", nullptr,
     "slack of that independence test on the pairwise heuristic"},
    nonNegativeParam};
// Absent: the record's 4, with this notice.
const PlannerParam<std::string> kNumThreads{
    {"num_threads", nullptr, kNoWriteBack,
     "No number of threads specified for wPASE. Using default: 4", nullptr,
     "worker threads evaluating successors (absent: 4)"},
    textParam};

// Order matters: makeWPASE takes index 0 as the heuristic to the goal and index 1 as the pairwise
// one.
std::vector<std::string> heuristicNames(PlannerContext& context) {
  return {readParam(context, kHeuristic), readParam(context, kIHeuristic)};
}

std::shared_ptr<Planner> makeWPASE(PlannerContext& context, const SingleAgentParts& parts,
                                   ManipulationEdgeActionSpace&) {
  const double weight = readParam(context, kWeight);
  const double i_weight = readParam(context, kIWeight);

  // The 4 is the thread count that stands when "num_threads" is absent, so it must agree with the
  // text of that parameter's notice.
  ParallelSearchParams record(parts.heuristics[0], parts.heuristics[1], 4, weight, i_weight);
  record.verbose = parts.verbose;
  if (const auto seconds = readTimeLimit(context)) {
    record.time_limit = *seconds;
  } else {
    // The notice spells the value out as text, so change it together with kDefaultSearchTimeLimit.
    printDefaultNotice("No time limit specified for wPASE. Using default: 10.0s");
    record.time_limit = kDefaultSearchTimeLimit;
  }
  if (const auto text = readOptionalParam(context, kNumThreads)) {
    // The setting is kept as text until here, where it is parsed against the range 1 to
    // kMaxPlannerThreads before being narrowed to int.
    record.num_threads =
        static_cast<int>(integerSetting(kNumThreads.key, *text, 1, kMaxPlannerThreads));
  } else {
    printDefaultNotice(kNumThreads.notice);
  }
  record.max_expansions = 0;
  record.reopen_closed = false;
  return std::make_shared<Pase>(record);
}

}  // namespace

const PlannerDescriptor& wpasePlanner() {
  static const PlannerDescriptor planner = withHeuristicParams(
      singleAgentPlanner<ActionSpaceKind::kEdge>(
          "wPASE", {&kHeuristic, &kIHeuristic, &kWeight, &kIWeight, &kNumThreads},
          {"wPASE", MprimNotice::kDof, true, heuristicNames}, makeWPASE),
      {&kHeuristic, &kIHeuristic});
  return planner;
}

}  // namespace qel
