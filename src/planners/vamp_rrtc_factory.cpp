/*
 * Describes the "vamp_rrtc" planner and builds it from text settings. The descriptor carries four
 * parameter records and the factory function; the factory starts from the backend's default
 * settings and overwrites just those fields whose key is present in the context. The parts and the
 * action space passed to it go unused.
 */
#include "planners/vamp_rrtc_factory.h"

#include <climits>
#include <string>

#include "planners/planner_factory_steps.h"
#include "planners/single_agent_build.h"
#include "vamp_backend/vamp_rrtc_planner.h"

namespace qel {
namespace {

// The first call serves only as a check, and its result is dropped. std::stoul alone would read
// "12abc" as 12 and wrap "-1" round to a huge count.
unsigned long countParam(const std::string& text) {
  integerText(text, 0, LLONG_MAX);  // the whole text, not negative
  return std::stoul(text, nullptr, 10);
}

// The planner's parameters; absent ones keep the settings' defaults.
const PlannerParam<float> kRange{{"rrtc_range", nullptr, kNoWriteBack, nullptr, "rad",
                                  "longest extension step in joint space (absent: 2)"},
                                 positiveFloatParam};
const PlannerParam<unsigned long> kMaxIterations{
    {"rrtc_max_iterations", nullptr, kNoWriteBack, nullptr, nullptr,
     "most iterations; reaching them is a failure (absent: 100000)"},
    countParam};
const PlannerParam<unsigned long> kMaxSamples{
    {"rrtc_max_samples", nullptr, kNoWriteBack, nullptr, nullptr,
     "most vertices of both trees (absent: 100000)"},
    countParam};
const PlannerParam<bool> kSimplify{
    {"rrtc_simplify", nullptr, kNoWriteBack, nullptr, nullptr,
     "\"1\"/\"true\": the planner shortens its path before post-processing (absent: on)"},
    boolParam};

std::shared_ptr<Planner> makeVampRrtc(PlannerContext& context, const SingleAgentParts&,
                                      KindSpace<ActionSpaceKind::kNone>::Space&) {
  vamp::planning::RRTCSettings settings;
  // Set before the context is read, so that a time limit given there replaces these 60 seconds.
  settings.time_limit = 60.0;
  if (const auto range = readOptionalParam(context, kRange)) settings.range = *range;
  if (const auto count = readOptionalParam(context, kMaxIterations)) {
    settings.max_iterations = *count;
  }
  if (const auto count = readOptionalParam(context, kMaxSamples)) settings.max_samples = *count;
  if (const auto simplify = readOptionalParam(context, kSimplify)) settings.simplify = *simplify;
  if (const auto seconds = readTimeLimit(context)) settings.time_limit = *seconds;
  return std::make_shared<VampRrtcPlanner>(settings);
}

}  // namespace

const PlannerDescriptor& vampRrtcPlanner() {
  // Built on the first call and shared by later ones, so callers can hold on to the reference.
  static const PlannerDescriptor planner = singleAgentPlanner<ActionSpaceKind::kNone>(
      "vamp_rrtc", {&kRange, &kMaxIterations, &kMaxSamples, &kSimplify},
      {"vamp_rrtc", MprimNotice::kNone, false, nullptr}, makeVampRrtc);
  return planner;
}

}  // namespace qel
