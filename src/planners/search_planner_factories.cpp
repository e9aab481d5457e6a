/*
 * Defines four heuristic search planners as descriptors, each joining its parameter keys, a
 * function that names its heuristics and a make step to the shared single-agent build. For a
 * request, the naming function runs first, before the cache is checked. On a miss the build
 * creates the space and the heuristics, in the order of the names, and then calls the make step.
 * The make step fills a parameter record with settings from the context and raw pointers to those
 * heuristics, so it relies on the order and number of names its naming function returned.
 */
#include "planners/search_planner_factories.h"

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "planners/planner_factory_steps.h"
#include "planners/single_agent_build.h"
#include "search/planners/arastar.h"
#include "search/planners/astar.h"
#include "search/planners/mhastar.h"
#include "search/planners/wastar.h"

namespace qel {
namespace {

using Heuristics = std::vector<std::shared_ptr<BaseHeuristic>>;
using Kind = KindSpace<ActionSpaceKind::kManipulation>;

// The planners' parameters.
const PlannerParam<std::string> kHeuristic{
    {"heuristic", "bfs", kNoWriteBack, nullptr, nullptr,
     "the search's heuristic: \"bfs\" (the end effector's breadth-first distance), "
     "\"joint_euclidean\", \"joint_euclidean_remove_time\", \"joint_time\", \"joint_steps\" or "
     "\"joint_time_floor\""},
    textParam};
// Shares the key "heuristic" with kHeuristic but has a different fallback. Neither default is
// written back, so a context without the key can pass from one planner to another and each still
// gets its own default.
const PlannerParam<std::string> kMHAnchorHeuristic{
    {"heuristic", "joint_euclidean", kNoWriteBack, nullptr, nullptr,
     "the anchor search's heuristic (names as for \"Astar\")"},
    textParam};
// A list; replaces the one default name when given.
const ParamKey kInadmissibleHeuristics{"inadmissible_heuristics",
                                       "bfs",
                                       kNoWriteBack,
                                       nullptr,
                                       nullptr,
                                       "a list of heuristic names, one inadmissible search each"};
// Kept as text: reading it, with the write-back of "50", is one step, and the conversion by
// numberSetting in the make steps is another.
const PlannerParam<std::string> kWeight{
    {"weight", "50", kWriteBack, "No weight specified. Using default: 50", nullptr,
     "f = g + weight * h (ARA*: the first search's weight)"},
    textParam};
const PlannerParam<std::string> kWeightDelta{
    {"weight_delta", "10.0", kWriteBack, "No weight delta specified. Using default: 10.0", nullptr,
     "how much the weight drops after each solution"},
    textParam};
const PlannerParam<std::string> kFinalWeight{
    {"final_weight", "1.0", kWriteBack, "No final weight specified. Using default: 1.0", nullptr,
     "the weight the searches stop at"},
    textParam};
// Unlike the weights above, this is converted as it is read, and its default does not enter the
// context.
const PlannerParam<double> kW1{
    {"w1", "20", kNoWriteBack, nullptr, nullptr, "inflation of every heuristic"}, nonNegativeParam};
const PlannerParam<double> kW2{
    {"w2", "5", kNoWriteBack, nullptr, nullptr,
     "how far an inadmissible search may run ahead of the anchor (factor on its key)"},
    nonNegativeParam};

// "heuristic" (no write-back) as a one-name list.
std::vector<std::string> singleHeuristic(PlannerContext& context) {
  // Exactly one name, which is why the make steps for A*, wA* and ARA* can take heuristics.front()
  // without checking for an empty vector.
  return {readParam(context, kHeuristic)};
}

// The anchor has to come first, because makeMHAStar takes heuristic 0 as the anchor and the rest
// as inadmissible. With neither key given the result is {"joint_euclidean", "bfs"}; a list of
// "joint_time" and "joint_steps" gives three names, since it takes the place of "bfs".
std::vector<std::string> anchorAndInadmissible(PlannerContext& context) {
  std::vector<std::string> names = {readParam(context, kMHAnchorHeuristic)};
  std::vector<std::string> inadmissible = {kInadmissibleHeuristics.fallback};
  getValueFromVariantMap(context, kInadmissibleHeuristics.key, inadmissible);
  names.insert(names.end(), inadmissible.begin(), inadmissible.end());
  return names;
}

double timeLimitOf(const PlannerContext& context, const char* label) {
  // Tests whether a limit is present, not its value, so a given limit of 0 is returned as 0 and
  // does not fall back to the default.
  if (const auto seconds = readTimeLimit(context)) return *seconds;
  // Printed whatever the verbose flag says. The text spells out the value of
  // kDefaultSearchTimeLimit, so the two must change together.
  printDefaultNotice(std::string("No time limit specified for ") + label +
                     ". Using default: 10.0s");
  return kDefaultSearchTimeLimit;
}

std::shared_ptr<Planner> makeAStar(PlannerContext& context, const SingleAgentParts& parts,
                                   Kind::Space&) {
  AStarParams record(parts.heuristics.front().get());
  record.verbose = parts.verbose;
  record.time_limit = timeLimitOf(context, "A*");
  return std::make_shared<AStar>(record);
}

std::shared_ptr<Planner> makeWAStar(PlannerContext& context, const SingleAgentParts& parts,
                                    Kind::Space&) {
  // An absent weight is written back by this read, and the context is copied into the cache record
  // after the make step, so that copy holds the weight in use.
  wAStarParams record(parts.heuristics.front().get(),
                      numberSetting(kWeight.key, readParam(context, kWeight), nonNegativeParam));
  record.verbose = parts.verbose;
  record.time_limit = timeLimitOf(context, "wA*");
  return std::make_shared<wAStar>(record);
}

std::shared_ptr<Planner> makeARAStar(PlannerContext& context, const SingleAgentParts& parts,
                                     Kind::Space&) {
  const std::string weight = readParam(context, kWeight);
  const std::string delta = readParam(context, kWeightDelta);
  const std::string final_weight = readParam(context, kFinalWeight);
  // Converted only once all three are read (and written back).
  const double w = numberSetting(kWeight.key, weight, nonNegativeParam);
  const double d = numberSetting(kWeightDelta.key, delta, nonNegativeParam);
  const double f = numberSetting(kFinalWeight.key, final_weight, nonNegativeParam);
  // The final weight goes before the delta here, unlike the reading order above: the defaults
  // arrive as 50, 1.0, 10.0. All three are doubles, so a swap would compile unnoticed.
  ARAStarParams record(parts.heuristics.front().get(), w, f, d);
  record.verbose = parts.verbose;
  record.curr_iteration = 0;
  record.cost_bound = std::numeric_limits<double>::infinity();
  record.expansions_limit = 0;
  record.max_iterations = 32767;
  record.timed_out_fun = nullptr;
  // Read once for both limits below, so they agree and the default notice appears a single time.
  const double seconds = timeLimitOf(context, "ARA*");
  record.time_limit = seconds;
  record.ara_time_limit = seconds;
  return std::make_shared<ARAStar>(record);
}

std::shared_ptr<Planner> makeMHAStar(PlannerContext& context, const SingleAgentParts& parts,
                                     Kind::Space&) {
  const Heuristics& h = parts.heuristics;
  // There is one heuristic per name, so this fails when the inadmissible list comes out empty; the
  // defaults give exactly two. It also guards the front() call below.
  if (h.size() < 2) throw std::runtime_error("MHAstar requires at least two heuristics");
  std::vector<BaseHeuristic*> rest;
  // Starts at 1 to leave out the anchor, which is passed on its own.
  for (size_t i = 1; i < h.size(); ++i) rest.push_back(h[i].get());
  const double w1 = readParam(context, kW1);
  const double w2 = readParam(context, kW2);
  MHAStarParams record(h.front().get(), std::move(rest), w1, w2);
  record.anchor_period = 100.0;
  record.verbose = parts.verbose;
  record.time_limit = timeLimitOf(context, "MHA*");
  return std::make_shared<MHAStar>(record);
}

}  // namespace

// The function-local static is built on the first call and keeps one address for the rest of the
// program, which plannerRegistry relies on when it stores a pointer to it. The same holds for the
// three accessors below.
const PlannerDescriptor& astarPlanner() {
  static const PlannerDescriptor planner =
      withHeuristicParams(singleAgentPlanner<ActionSpaceKind::kManipulation>(
                              "Astar", {&kHeuristic},
                              {"A*", MprimNotice::kDofAndPath, true, singleHeuristic}, makeAStar),
                          {&kHeuristic});
  return planner;
}

const PlannerDescriptor& wastarPlanner() {
  static const PlannerDescriptor planner =
      withHeuristicParams(singleAgentPlanner<ActionSpaceKind::kManipulation>(
                              "wAstar", {&kHeuristic, &kWeight},
                              {"wA*", MprimNotice::kDof, true, singleHeuristic}, makeWAStar),
                          {&kHeuristic});
  return planner;
}

// The weight parameter is the one wAstar uses, so a "50" written back by either planner is read by
// the other as a given weight.
const PlannerDescriptor& arastarPlanner() {
  static const PlannerDescriptor planner =
      withHeuristicParams(singleAgentPlanner<ActionSpaceKind::kManipulation>(
                              "ARAstar", {&kHeuristic, &kWeight, &kWeightDelta, &kFinalWeight},
                              {"ARA*", MprimNotice::kDof, true, singleHeuristic}, makeARAStar),
                          {&kHeuristic});
  return planner;
}

// Both heuristic keys are listed as heuristic parameters because anchorAndInadmissible builds its
// names from the two together.
const PlannerDescriptor& mhastarPlanner() {
  static const PlannerDescriptor planner = withHeuristicParams(
      singleAgentPlanner<ActionSpaceKind::kManipulation>(
          "MHAstar", {&kMHAnchorHeuristic, &kInadmissibleHeuristics, &kW1, &kW2},
          {"MHA*", MprimNotice::kDof, true, anchorAndInadmissible}, makeMHAStar),
      {&kMHAnchorHeuristic, &kInadmissibleHeuristics});
  return planner;
}

}  // namespace qel
