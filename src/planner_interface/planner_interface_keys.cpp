/*
 * Builds a fixed table of planner-context keys, each with its textual default, unit and meaning,
 * and hands it out as one list of pointers. The entries are constants private to this file, apart
 * from the joint limit tolerance key, which is defined elsewhere and joined in when the list is
 * first requested.
 */
#include "planner_interface/planner_interface_keys.h"

#include "planners/planner_factory_steps.h"

namespace qel {
namespace {

// A null fallback means the key has no default text, as for a required key or one whose absence
// selects another rule; a null unit marks a plain number or word.
constexpr ParamKey key(const char* name, const char* fallback, const char* unit,
                       const char* meaning) {
  return {name, fallback, kNoWriteBack, nullptr, unit, meaning};
}

const ParamKey kPlannerId = key("planner_id", nullptr, nullptr, "the planner (required)");
const ParamKey kValidityBackend =
    key("validity_backend", "coal", nullptr,
        "\"coal\" (meshes), \"vamp\" (sphere models) or \"auto\"; the resolved name is written "
        "back");
// Defaults combine: a joint limited to 2 rad/s gets 2 x 0.9 x 8.0 = 14.4 rad/s^2, and the smallest
// counted change is 0.02 x 0.05 = 0.001 rad.
const ParamKey kPostprocess[] = {
    key("postprocess_preset", "default", nullptr,
        "\"default\", \"none\" (no post-processing) or \"match_vamp\"; the keys below override it"),
    key("postprocess_enable", "true", nullptr,
        "shortcut and smooth the path (true/True/TRUE/1, false/False/FALSE/0)"),
    key("postprocess_smooth", "true", nullptr, "also smooth after shortcutting"),
    key("postprocess_timeout", "1.0", "s",
        "budget of shortcutting and smoothing, spent after the search's time limit"),
    key("postprocess_max_iterations", "5", nullptr, "most smoothing and shortcut rounds"),
    key("postprocess_densify_resolution", "0.05", "rad", "waypoint spacing while smoothing"),
    key("postprocess_output_resolution", "0.05", "rad",
        "waypoint spacing of the returned trajectory"),
    key("postprocess_alpha", "0.5", nullptr, "smoothing strength (clamped to 0..1)"),
    key("postprocess_min_change", "0.02", nullptr,
        "smallest change, in densify steps, that counts as progress"),
    key("postprocess_velocity_scale", "0.9", nullptr,
        "factor on each joint's velocity limit in the time parameterisation"),
    key("postprocess_accel_scale", "8.0", "1/s",
        "acceleration limit = scaled velocity limit x this, where no limits are given"),
    key("postprocess_accel_limits", nullptr, "rad/s^2 or m/s^2",
        "comma-separated acceleration limits, one per joint (absent: from the scale)"),
    key("postprocess_chunk_size", "8", nullptr, "shortcut candidates per validity call"),
};

}  // namespace

const std::vector<const ParamKey*>& plannerInterfaceKeys() {
  // Built once, on the first call. The pointers stay valid because they refer to objects of static
  // storage, so callers may keep them but must not delete them.
  static const std::vector<const ParamKey*> keys = [] {
    std::vector<const ParamKey*> all = {&kPlannerId, &kValidityBackend, &kJointLimitToleranceParam};
    for (const ParamKey& param : kPostprocess) all.push_back(&param);
    return all;
  }();
  return keys;
}

}  // namespace qel
