#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "planners/planner_context.h"

namespace dova {
class OccupancyGrid;
}

namespace qel {

class BaseHeuristic;
class Planner;
struct SingleAgentPlanningConfiguration;
class BFSHeuristic;
class ManipulationArm;
class ManipulationType;
template <typename S>
class ArticulationTpl;
template <typename S>
class PlanningWorldTpl;

// Steps shared by the planner factories. Each expects the articulation to be
// in the world and throws std::runtime_error naming it when it is not.

// Resets the cached planner and its action space for the next plan and
// returns the planner; says so in green when `verbose`.
std::shared_ptr<Planner> reuseCachedPlanner(const std::string& label, bool verbose,
                                            SingleAgentPlanningConfiguration& cache);

// The world's articulation of that name; throws naming it when there is none.
std::shared_ptr<ArticulationTpl<double>> articulationOf(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& name);

// More than two move-group joints, the first two prismatic (a planar base).
bool hasMobileBase(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                   const std::string& articulation_name);

// The shipped primitive file for the dof, beside the loaded module: mobile
// files count the arm joints only (dof - 3), for dof >= 4 and untimed.
// Throws the system error of the module-location query when it fails.
std::string defaultMprimPath(int dof, bool timed, bool mobile);

// One step per move-group joint: "resolution_prismatic" metres (default
// "0.05", written back) for prismatic joints, `resolution_deg` degrees in
// radians for the others. Throws std::invalid_argument naming the key for a
// step that is not a positive finite number.
std::vector<double> makeStateDiscretization(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                            const std::string& articulation_name,
                                            PlannerContext& context, double resolution_deg);

// Converts a resolution text; throws std::invalid_argument naming the key
// unless it is a positive finite number (conversion errors pass through).
double parseResolution(const std::string& key, const std::string& text);

// "mprim_path": the primitive file; empty means the default for the dof.
extern const PlannerParam<std::string> kMprimPathParam;

// "joint_limit_tolerance": how far (rad or m) a start or goal may lie beyond
// a joint limit and still be planned, from the limit; "1e-4" by default.
extern const PlannerParam<double> kJointLimitToleranceParam;

// The tolerance of the context; throws std::invalid_argument naming the key
// unless it is a finite number of at least 0.
double readJointLimitTolerance(const PlannerContext& context);

// "time_limit", else "allowed_planning_time" (seconds, never written back);
// empty when both are absent.
std::optional<double> readTimeLimit(const PlannerContext& context);

// How a factory announces the default primitive file when verbose.
enum class MprimNotice { kNone, kDof, kDofAndPath };

struct ActionTypeParts {
  std::string mprim_path;  // as given, else the default for the dof
  std::shared_ptr<ManipulationType> type;
  std::vector<double> discretization;
};

// The action type of a single-agent factory over the primitive file
// `mprim_path` (the default for `dof` when empty, announced as `notice`
// says) with the discretization of "resolution" (degrees, default "1"
// written back, announced when `resolution_notice`).
ActionTypeParts makeActionType(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                               const std::string& articulation_name, PlannerContext& context,
                               std::string mprim_path, int dof, bool verbose, MprimNotice notice,
                               bool resolution_notice);

// The breadth-first heuristic the action space points to (a mobile-base one
// for a mobile base), with the type's limits, names and primitives in place
// and the time-cost settings applied.
std::shared_ptr<BFSHeuristic> makeMainBFSHeuristic(
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    PlannerContext& context, ManipulationType& type);

// The world's planned articulations (name order) that are not in `names`.
std::vector<std::string> otherPlannedArticulations(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::vector<std::string>& names);

// An action-space setting of the planner context: its key (the statistics
// key too when `reported`), the conversion of its text, and how the value
// is stored into and read back from the arm's settings.
struct ActionSpaceSetting {
  PlannerParam<double> param;
  bool reported;
  void (*store)(ManipulationArm& arm, double value);
  double (*value)(const ManipulationArm& arm);
};

// The IK, snap and packing settings, in context-reading order.
const std::vector<ActionSpaceSetting>& actionSpaceSettings();

// The settings of `actionSpaceSettings`; absent keys keep the arm's values.
// Every present key converts before any is stored, so a bad one changes none.
void applyActionSpaceSettings(const PlannerContext& context, ManipulationArm& arm);

// What every single-agent factory gives the arm of its new space: the
// move-group size, the other planned articulations (returned, for the
// cache) and the context's settings.
std::vector<std::string> configureManipulationSpace(
    const PlannerContext& context, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::string& articulation_name, int dof, ManipulationArm& arm);

// The keys the steps above read for a single-agent planner, in reading
// order; with those of `actionSpaceSettings` when `space_settings`.
std::vector<const ParamKey*> singleAgentStepKeys(bool space_settings);

// "bfs" (the shared heuristic itself), "joint_time", "joint_steps",
// "joint_time_floor"; null for any other name.
std::shared_ptr<BaseHeuristic> makeLowLevelHeuristic(
    const std::string& name, const std::shared_ptr<BFSHeuristic>& bfs, ManipulationType& type,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    const std::vector<double>& discretization);

// One heuristic per name, in order: the low-level ones above, else from the
// heuristic registry. Throws for a name neither knows.
std::vector<std::shared_ptr<BaseHeuristic>> makeNamedHeuristics(
    const std::vector<std::string>& names, const std::shared_ptr<BFSHeuristic>& bfs,
    ManipulationType& type, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::string& articulation_name, const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::vector<double>& discretization, bool verbose);

}  // namespace qel
