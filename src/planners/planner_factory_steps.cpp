/*
 * Holds the build steps that planner factories share, from context texts to a configured action
 * space and its heuristics. A factory typically gets the primitive type and lattice steps from
 * makeActionType, passes that type to makeMainBFSHeuristic, and gives the resulting breadth-first
 * heuristic to the named-heuristic functions. The ManipulationType is the state these steps share:
 * joint limits and names go in first, then the primitive file is read, and only then is its cost
 * model consulted. Settings are checked as they are read, and a bad text ends the build with an
 * exception. Settings of the arm space come from one table that serves both key listing and
 * storing.
 */
#include "planners/planner_factory_steps.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

// Only the location query of Boost.DLL is used; std::filesystem keeps it
// free of the compiled Boost.Filesystem library.
#define BOOST_DLL_USE_STD_FS
#include <boost/dll/runtime_symbol_info.hpp>

#include "action_space/manipulation_arm.h"
#include "action_space/manipulation_type.h"
#include "common/console.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/mobile_base_bfs_heuristic.h"
#include "kinematics/utils.h"
#include "planners/planner_registry.h"
#include "planners/single_agent_planning_configuration.h"
#include "search/action_space.h"
#include "search/planners/planner.h"
#include "world/articulation.h"
#include "world/articulation_lookup.h"
#include "world/planning_world.h"

namespace qel {
namespace {

using utils::kPi;

// Serves as the test for "file not read yet". Both lists must be empty, so a file with only long
// or only short primitives is not read twice.
bool primitivesEmpty(const ManipulationType& type) {
  return type.short_sequences_.empty() && type.long_sequences_.empty();
}

// The keys of the shared steps.
const ParamKey kResolution{"resolution", "1",      kWriteBack,
                           nullptr,      "degree", "lattice step of the revolute joints"};
// Kept as text because parseResolution does the conversion and words the error; the same holds for
// "resolution" above.
const PlannerParam<std::string> kResolutionPrismatic{
    {"resolution_prismatic", "0.05", kWriteBack, nullptr, "m",
     "lattice step of the prismatic joints (a mobile base, a torso)"},
    textParam};
// Must be above 0 because the cell size is divided by it.
const PlannerParam<double> kEeSpeed{
    {"ee_speed", "1.0", kWriteBack, nullptr, "m/s",
     "timed primitive files: the hand's speed that turns the breadth-first distance into time"},
    positiveParam};
// A speed of 0 or below is ignored where it is read (the joints' limits stay).
const PlannerParam<double> kBaseSpeed{
    {"base_speed", nullptr, kNoWriteBack, nullptr, "m/s",
     "timed files, mobile base: the base's speed in the heuristic (absent: the slower base "
     "joint's velocity limit)"},
    doubleParam};
// Only the exact text "true" switches the joint term on.
const PlannerParam<bool> kAnchorJointTerm{
    {"anchor_joint_term", "false", kWriteBack, nullptr, nullptr,
     "timed files, mobile base: exactly \"true\" adds the joints' time at their velocity limits "
     "to the heuristic"},
    [](const std::string& text) { return text == "true"; }};
// The optional mobile base sizes have no default text here: when absent, the heuristic's field is
// left untouched, and nothing is written into the context.
const PlannerParam<double> kBaseFootprintRadius{
    {"base_footprint_radius", nullptr, kNoWriteBack, nullptr, "m",
     "mobile base: the footprint radius of the base heuristic's walls (absent: the heuristic's "
     "own)"},
    nonNegativeParam};
const PlannerParam<double> kBaseHeight{
    {"base_height", nullptr, kNoWriteBack, nullptr, "m",
     "mobile base: the base height of the heuristic's walls (absent: the heuristic's own)"},
    nonNegativeParam};
const PlannerParam<double> kArmReach{
    {"arm_reach", nullptr, kNoWriteBack, nullptr, "m",
     "mobile base: the arm's reach in the heuristic (absent: the heuristic's own)"},
    nonNegativeParam};
// A limit of NaN or below 0 would end every search at once, unreported.
const PlannerParam<double> kTimeLimit{
    {"time_limit", nullptr, kNoWriteBack, nullptr, "s",
     "the search's time limit, post-processing not included (absent: 10, \"vamp_rrtc\" 60)"},
    secondsParam};
const PlannerParam<double> kAllowedPlanningTime{
    {"allowed_planning_time", nullptr, kNoWriteBack, nullptr, "s",
     "the time limit where \"time_limit\" is absent"},
    secondsParam};

}  // namespace

std::shared_ptr<ArticulationTpl<double>> articulationOf(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& name) {
  return requireArticulation(world.get(), name, "Planner factory");
}

// The record must hold both a planner and an action space, as neither pointer is checked. Both are
// reset because each keeps data of its own from the previous search. The returned pointer shares
// the cached object, so a caller still holding it from an earlier call sees it reset as well.
std::shared_ptr<Planner> reuseCachedPlanner(const std::string& label, bool verbose,
                                            SingleAgentPlanningConfiguration& cache) {
  if (verbose) {
    console::notice() << "Reusing cache for " << label << " planner.";
  }
  cache.planner->resetPlanningData();
  cache.action_space->resetPlanningData();
  return cache.planner;
}

// A base is recognised by joint order alone: the first two joints must be prismatic and at least
// one more must follow. Prismatic, prismatic, revolute counts; a single prismatic torso joint
// before revolute ones does not, nor do two prismatic joints alone.
bool hasMobileBase(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                   const std::string& articulation_name) {
  const auto types = articulationOf(world, articulation_name)->getMoveGroupJointTypes();
  return types.size() > 2 && utils::isPrismaticJointType(types[0]) &&
         utils::isPrismaticJointType(types[1]);
}

// Timed files take precedence over mobile ones, and only the untimed mobile name subtracts three
// joints for the base. With 10 joints, mobile and untimed gives "mobile_7dof_mprim.yaml", while
// timed gives "manip_10dof_timed_mprim.yaml". A mobile arm of 3 joints falls through to
// "manip_3dof_mprim.yaml". The file's existence is not checked here.
std::string defaultMprimPath(int dof, bool timed, bool mobile) {
  // The folder of the binary that holds this code: the module when loaded
  // from Python, the test program in the C++ tests.
  const std::string folder =
      boost::dll::symbol_location_ptr(&defaultMprimPath).parent_path().string();
  const std::string config = folder + "/../kova/config/";
  if (dof >= 4 && mobile && !timed) {
    return config + "mobile_" + std::to_string(dof - 3) + "dof_mprim.yaml";
  }
  if (timed) return config + "manip_" + std::to_string(dof) + "dof_timed_mprim.yaml";
  return config + "manip_" + std::to_string(dof) + "dof_mprim.yaml";
}

// Turning a failed conversion into NaN lets one check refuse everything unusable with one message:
// "abc", "inf", "nan", "0" and "-1" all end there. std::stod's two exceptions, invalid_argument
// and out_of_range, both derive from std::logic_error.
double parseResolution(const std::string& key, const std::string& text) {
  double value = 0.0;
  try {
    value = std::stod(text);
  } catch (const std::logic_error&) {  // no number, or out of range
    value = std::nan("");
  }
  if (!std::isfinite(value) || value <= 0.0) {
    throw std::invalid_argument("Planner context: '" + key +
                                "' must be a positive finite number, got '" + text + "'.");
  }
  return value;
}

const PlannerParam<std::string> kMprimPathParam{
    {"mprim_path", "", kNoWriteBack, nullptr, nullptr,
     "the motion-primitive file (empty: the shipped one for the joint count)"},
    textParam};

const PlannerParam<double> kJointLimitToleranceParam{
    {"joint_limit_tolerance", "1e-4", kNoWriteBack, nullptr, "rad or m",
     "how far a start or joint goal may lie beyond a limit and be planned from the limit"},
    doubleParam};

// The context is const, so the default is used without being stored. A missing key, or one that
// holds a list, gives 0.0001.
double readJointLimitTolerance(const PlannerContext& context) {
  const std::string* text = findStringSetting(context, kJointLimitToleranceParam.key);
  const std::string given = text ? *text : kJointLimitToleranceParam.fallback;
  // Starting from NaN makes a failed conversion fail the range check below, so the swallowed
  // exception still ends in an error that names the key and the text. Zero is allowed and means no
  // tolerance.
  double value = std::numeric_limits<double>::quiet_NaN();
  try {
    value = kJointLimitToleranceParam.parse(given);
  } catch (const std::exception&) {
  }
  if (!std::isfinite(value) || value < 0.0) {
    throw std::invalid_argument("Planner context: '" + std::string(kJointLimitToleranceParam.key) +
                                "' must be a finite number of at least 0, got '" + given + "'.");
  }
  return value;
}

// With "time_limit" at "5" and "allowed_planning_time" at "20" the result is 5, and the second
// text is not even parsed. An empty result leaves the choice of default to the caller.
std::optional<double> readTimeLimit(const PlannerContext& context) {
  if (const auto seconds = readOptionalParam(context, kTimeLimit)) return seconds;
  return readOptionalParam(context, kAllowedPlanningTime);
}

// The path is settled first because the type is constructed from it, and the discretization is set
// on the type and also returned in the parts for later steps. makeMainBFSHeuristic later reads the
// primitive file if the type's lists are still empty.
ActionTypeParts makeActionType(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                               const std::string& articulation_name, PlannerContext& context,
                               std::string mprim_path, int dof, bool verbose, MprimNotice notice,
                               bool resolution_notice) {
  if (mprim_path.empty()) {
    // The default is always an untimed file; a factory that wants timed primitives must pass its
    // own path.
    mprim_path = defaultMprimPath(dof, false, hasMobileBase(world, articulation_name));
    if (verbose && notice != MprimNotice::kNone) {
      console::warning() << "Using default mprim path for " << dof
                         << (notice == MprimNotice::kDofAndPath ? "dof manipulator: " + mprim_path
                                                                : std::string("dof manipulator"));
    }
  }
  ActionTypeParts parts;
  parts.type = std::make_shared<ManipulationType>(mprim_path);
  parts.mprim_path = std::move(mprim_path);
  // Works on a copy because the shared key is const and the notice depends on the calling factory.
  // paramText prints the notice only when the key is absent.
  ParamKey resolution = kResolution;
  if (resolution_notice) resolution.notice = "No resolution specified. Using default: 1 degree";
  const double degrees = parseResolution("resolution", *paramText(context, resolution));
  parts.discretization = makeStateDiscretization(world, articulation_name, context, degrees);
  parts.type->setStateDiscretization(parts.discretization);
  return parts;
}

// Returns one step per move group joint, in joint order, which is how the entries are matched to
// joints. Prismatic steps stay in metres and revolute ones go from degrees to radians: at the
// defaults a prismatic joint gets 0.05 and a revolute one about 0.01745.
std::vector<double> makeStateDiscretization(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                            const std::string& articulation_name,
                                            PlannerContext& context, double resolution_deg) {
  const auto types = articulationOf(world, articulation_name)->getMoveGroupJointTypes();
  // Read whether or not a joint is prismatic, so that a bad text is never
  // taken silently.
  const double prismatic =
      parseResolution(kResolutionPrismatic.key, readParam(context, kResolutionPrismatic));
  std::vector<double> discretization;
  discretization.reserve(types.size());
  for (const std::string& type : types) {
    if (utils::isPrismaticJointType(type)) {
      discretization.push_back(prismatic);
    } else {
      // This function receives a number, not a checked text, so a caller that skipped
      // parseResolution is caught here. The value is looked at only when a revolute joint needs
      // it.
      if (!std::isfinite(resolution_deg) || resolution_deg <= 0.0) {
        throw std::invalid_argument(
            "Planner context: 'resolution' must be a positive finite number, got '" +
            std::to_string(resolution_deg) + "'.");
      }
      discretization.push_back(resolution_deg * kPi / 180.0);
    }
  }
  return discretization;
}

// The order matters: limits and names go into the type before its file is read, and the cost model
// is looked at after. Limits and names already on the type are kept. For an untimed cost model the
// per-cell costs stay as the heuristic was constructed.
std::shared_ptr<BFSHeuristic> makeMainBFSHeuristic(
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    PlannerContext& context, ManipulationType& type) {
  const auto articulation = articulationOf(world, articulation_name);
  const std::vector<double> velocity_limits = articulation->getMoveGroupVelocityLimits();
  // Limits and names first: the file's time cost model and joint groups need them.
  if (type.joint_velocity_limits_.empty()) type.setJointVelocityLimits(velocity_limits);
  if (type.joint_names_.empty()) type.setJointNames(articulation->getMoveGroupJointNames());

  // Given speeds are checked even where the cost model does not use them.
  for (const PlannerParam<double>* speed : {&kEeSpeed, &kBaseSpeed}) {
    // Only the exception of a bad text matters, so the value is dropped. Reading "ee_speed" as
    // optional here also avoids writing its default into the context when the file turns out to be
    // untimed.
    static_cast<void>(readOptionalParam(context, *speed));
  }
  const bool mobile = hasMobileBase(world, articulation_name);
  std::shared_ptr<BFSHeuristic> bfs;
  std::shared_ptr<MobileBaseBFSHeuristic> base;
  if (mobile) {
    base = std::make_shared<MobileBaseBFSHeuristic>(grid, world, articulation_name);
    // Pairs each setting with the field it overrides, so that a new size needs just one more row.
    const std::pair<const PlannerParam<double>*, double*> fields[] = {
        {&kBaseFootprintRadius, &base->base_footprint_radius_},
        {&kBaseHeight, &base->base_height_},
        {&kArmReach, &base->arm_reach_}};
    for (const auto& [param, field] : fields) {
      if (const auto value = readOptionalParam(context, *param)) {
        *field = *value;
        // Raised once any given size has been stored, so that the walls are made again from the
        // new values.
        base->rebuild_base_walls_ = true;
      }
    }
    // Both pointers share one object: bfs is what gets returned, while base reaches the
    // mobile-only fields and stays null for a fixed arm.
    bfs = base;
  } else {
    bfs = std::make_shared<BFSHeuristic>(grid, world, articulation_name);
  }

  if (primitivesEmpty(type)) type.readMprimFile();

  if (type.cost_model_ == ManipulationType::Time) {
    const double resolution = grid->getDistanceField()->resolution;
    const double ee_speed = readParam(context, kEeSpeed);
    // Seconds per grid cell, to match primitives that cost time: a 0.02 m cell at 0.5 m/s costs
    // 0.04.
    bfs->cost_per_cell_ = resolution / ee_speed;
    if (base) {
      // The first two joints are the base's, as hasMobileBase has established. With limits 1.0 and
      // 0.5 the slower one counts, so a 0.02 m cell costs 0.04 s. With fewer than two limits the
      // infinity fails the check below, and the base cost is left alone. A given "base_speed"
      // replaces the value taken from the limits.
      double base_speed = velocity_limits.size() >= 2
                              ? std::min(velocity_limits[0], velocity_limits[1])
                              : std::numeric_limits<double>::infinity();
      if (const auto speed = readOptionalParam(context, kBaseSpeed)) base_speed = *speed;
      if (std::isfinite(base_speed) && base_speed > 0.0) {
        base->base_cost_per_cell_ = resolution / base_speed;
      }
      if (readParam(context, kAnchorJointTerm)) {
        base->joint_limits_ = velocity_limits;
      }
    }
  }
  return bfs;
}

// Keeps the world's order and compares by name; a given name that the world does not plan for is
// simply ignored. The result is empty when every planned articulation is in the list.
std::vector<std::string> otherPlannedArticulations(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::vector<std::string>& names) {
  std::vector<std::string> others;
  for (const auto& articulation : world->getPlannedArticulations()) {
    const std::string& name = articulation->getName();
    if (std::find(names.begin(), names.end(), name) == names.end()) others.push_back(name);
  }
  return others;
}

namespace {

// These converters return double so that integers, counts and flags fit the one value type of the
// settings table; a 32-bit int is held exactly.
double integerParam(const std::string& text) { return intParam(text); }
// Negative counts become 0, so "-3" acts like "0"; text that is no integer is still refused by
// intParam.
double countParam(const std::string& text) { return std::max(0, intParam(text)); }
// Any text other than "1" or "true" switches the flag off instead of raising an error.
double flagParam(const std::string& text) { return isTrueText(text) ? 1.0 : 0.0; }

// Absent, the space keeps its own value, which the statistics report under the key.
#define QEL_KEPT_VALUE " (absent: the space's own, in bonus_stats)"
// The key stores the pointers without copying the text, so pass string literals or other text that
// lives as long as the program.
constexpr ParamKey optionalKey(const char* key, const char* unit, const char* meaning) {
  return {key, nullptr, kNoWriteBack, nullptr, unit, meaning};
}

}  // namespace

// Each row ties a parameter to the function that stores its value in the space and the one that
// reads it back; the two must address the same field. The flag between them is false only for
// "vamp_packed_edges", the one described as not reported.
const std::vector<ActionSpaceSetting>& actionSpaceSettings() {
  using S = ManipulationArm;
  // Built on the first call and never changed, so pointers to its entries stay valid for the rest
  // of the program; the key lists below rely on that.
  static const std::vector<ActionSpaceSetting> settings = {
      {{optionalKey("ik_max_iter", nullptr,
                    "most iterations of each inverse-kinematics solve (pose goals, "
                    "snapping)" QEL_KEPT_VALUE),
        integerParam},
       true,
       [](S& s, double v) { s.settings().ik_max_iter = static_cast<int>(v); },
       [](const S& s) { return static_cast<double>(s.settings().ik_max_iter); }},
      {{optionalKey("ik_eps", nullptr,
                    "the inverse kinematics' convergence tolerance" QEL_KEPT_VALUE),
        positiveParam},
       true,
       [](S& s, double v) { s.settings().ik_eps = v; },
       [](const S& s) { return s.settings().ik_eps; }},
      {{optionalKey("ik_dt", nullptr, "the inverse kinematics' step factor" QEL_KEPT_VALUE),
        positiveParam},
       true,
       [](S& s, double v) { s.settings().ik_dt = v; },
       [](const S& s) { return s.settings().ik_dt; }},
      {{optionalKey("snap_ik_backoff", nullptr,
                    "most snap attempts skipped after failed fresh goal solves (the skip doubles "
                    "per failure; 0: none)" QEL_KEPT_VALUE),
        countParam},
       true,
       [](S& s, double v) { s.settings().snap_ik_backoff = static_cast<int>(v); },
       [](const S& s) { return static_cast<double>(s.settings().snap_ik_backoff); }},
      {{optionalKey("snap_cached_goals", nullptr,
                    "goal configurations kept for snapping to a pose goal (0: each offered "
                    "once)" QEL_KEPT_VALUE),
        countParam},
       true,
       [](S& s, double v) { s.settings().snap_cached_goals = static_cast<int>(v); },
       [](const S& s) { return static_cast<double>(s.settings().snap_cached_goals); }},
      // Setting the flag also empties the type's cache of selected primitives.
      {{optionalKey("short_prims_near_start", nullptr,
                    "\"1\"/\"true\": the short primitives near the start too, not only near the "
                    "goal" QEL_KEPT_VALUE),
        flagParam},
       true,
       [](S& s, double v) { s.manipulationType()->setShortPrimsNearStart(v != 0.0); },
       [](const S& s) {
         // A space without a primitive type reads as 0 here, whereas the storing function above
         // needs the type to be set already.
         const auto& type = s.manipulationType();
         return type && type->short_prims_near_start_ ? 1.0 : 0.0;
       }},
      {{optionalKey("vamp_packed_edges", nullptr,
                    "\"1\"/\"true\": one batched motion check per expansion on \"vamp\" (absent: "
                    "on; not reported)"),
        flagParam},
       false,
       [](S& s, double v) { s.settings().vamp_packed_edges = v != 0.0; },
       [](const S& s) { return s.settings().vamp_packed_edges ? 1.0 : 0.0; }},
  };
  return settings;
}
#undef QEL_KEPT_VALUE

// Parses every given setting before storing any. If "ik_eps" is good and "ik_dt" is not, the
// exception leaves the arm wholly unchanged instead of half configured. Absent settings are not
// touched.
void applyActionSpaceSettings(const PlannerContext& context, ManipulationArm& arm) {
  std::vector<std::pair<const ActionSpaceSetting*, double>> values;
  for (const ActionSpaceSetting& setting : actionSpaceSettings()) {
    if (const auto value = readOptionalParam(context, setting.param)) {
      values.emplace_back(&setting, *value);
    }
  }
  for (const auto& [setting, value] : values) setting->store(arm, value);
}

// The arm must already have its primitive type if "short_prims_near_start" is given, since that
// setting is stored on the type. The names of the other articulations are returned so that the
// caller need not collect them again.
std::vector<std::string> configureManipulationSpace(
    const PlannerContext& context, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::string& articulation_name, int dof, ManipulationArm& arm) {
  std::vector<std::string> others = otherPlannedArticulations(world, {articulation_name});
  arm.setMoveGroupDof(dof);
  arm.setOtherPlannedArticulations(others);
  applyActionSpaceSettings(context, arm);
  return others;
}

// The pointers refer to objects with static lifetime, so a descriptor may keep them. A key newly
// read by a shared step has to be added here as well, or the planner will not declare it. Pass
// false for a planner that does not apply the arm space's settings.
std::vector<const ParamKey*> singleAgentStepKeys(bool space_settings) {
  std::vector<const ParamKey*> keys = {
      &kMprimPathParam, &kVerboseParam, &kResolution, &kResolutionPrismatic, &kBaseFootprintRadius,
      &kBaseHeight,     &kArmReach,     &kEeSpeed,    &kBaseSpeed,           &kAnchorJointTerm};
  if (space_settings) {
    for (const ActionSpaceSetting& setting : actionSpaceSettings()) {
      keys.push_back(&setting.param);
    }
  }
  keys.insert(keys.end(), {&kTimeLimit, &kAllowedPlanningTime});
  return keys;
}

// Returns null for a name it does not know, which lets makeNamedHeuristics try the other registry.
// The shared breadth-first name yields the given object itself, not a copy, so its users see the
// same state.
std::shared_ptr<BaseHeuristic> makeLowLevelHeuristic(
    const std::string& name, const std::shared_ptr<BFSHeuristic>& bfs, ManipulationType& type,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    const std::vector<double>& discretization) {
  if (isSharedBfsHeuristic(name)) return bfs;
  // The cost model is known once the primitives are read.
  if (primitivesEmpty(type)) type.readMprimFile();
  const auto& registry = partsHeuristicRegistry();
  const auto entry = registry.find(name);
  if (entry == registry.end()) return nullptr;
  HeuristicParts parts;
  parts.bfs = bfs;
  // The limits are fetched only if a heuristic asks for them. The lambda captures by reference, so
  // it must be called during construction and not kept by the heuristic.
  parts.velocity_limits = [&] {
    return articulationOf(world, articulation_name)->getMoveGroupVelocityLimits();
  };
  parts.time_cost = type.cost_model_ == ManipulationType::Time;
  parts.discretization = discretization;
  return entry->second(parts);
}

// Gives one heuristic per name in the same order, so positions in the result match positions in
// the list. Repeating the shared breadth-first name repeats the same pointer.
std::vector<std::shared_ptr<BaseHeuristic>> makeNamedHeuristics(
    const std::vector<std::string>& names, const std::shared_ptr<BFSHeuristic>& bfs,
    ManipulationType& type, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::string& articulation_name, const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::vector<double>& discretization, bool verbose) {
  std::vector<std::shared_ptr<BaseHeuristic>> heuristics;
  for (const std::string& name : names) {
    if (verbose) {
      console::notice() << "Creating heuristic: " << name;
    }
    // Heuristics built from the shared parts are tried first, so a name present in both registries
    // resolves to that one.
    std::shared_ptr<BaseHeuristic> h =
        makeLowLevelHeuristic(name, bfs, type, world, articulation_name, discretization);
    if (!h) {
      const auto& registry = heuristicFactoryRegistry();
      const auto entry = registry.find(name);
      if (entry == registry.end()) {
        console::error(std::cerr) << "Could not find heuristic factory for " << name;
        // One unknown name fails the whole list, so callers never get a result with gaps; the name
        // itself appears only in the line printed to standard error.
        throw std::runtime_error("Could not find heuristic factory");
      }
      h = std::shared_ptr<BaseHeuristic>(entry->second(articulation_name, grid, world));
    }
    heuristics.push_back(std::move(h));
  }
  return heuristics;
}

}  // namespace qel
