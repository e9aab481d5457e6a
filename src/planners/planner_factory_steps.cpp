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

#include "action_space/manipulation_action_space.h"
#include "action_space/manipulation_type.h"
#include "common/console_colours.h"
#include "grid/occupancy_grid.h"
#include "heuristics/bfs_heuristic.h"
#include "heuristics/joint_steps_heuristic.h"
#include "heuristics/joint_time_heuristic.h"
#include "heuristics/mobile_base_bfs_heuristic.h"
#include "heuristics/mobile_base_root_heuristic.h"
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

bool primitivesEmpty(const ManipulationType& type) {
  return type.short_sequences_.empty() && type.long_sequences_.empty();
}

}  // namespace

std::shared_ptr<ArticulationTpl<double>> articulationOf(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& name) {
  return requireArticulation(world.get(), name, "Planner factory");
}

std::shared_ptr<Planner> reuseCachedPlanner(const std::string& label, bool verbose,
                                            SingleAgentPlanningConfiguration& cache) {
  if (verbose) {
    std::cout << colours::kGreen << "Reusing cache for " << label << " planner." << colours::kReset
              << std::endl;
  }
  cache.planner->resetPlanningData();
  cache.action_space->resetPlanningData();
  return cache.planner;
}

bool hasMobileBase(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                   const std::string& articulation_name) {
  const auto types = articulationOf(world, articulation_name)->getMoveGroupJointTypes();
  return types.size() > 2 && utils::isPrismaticJointType(types[0]) &&
         utils::isPrismaticJointType(types[1]);
}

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

double parseResolution(const std::string& key, const std::string& text) {
  const double value = std::stod(text);
  if (!std::isfinite(value) || value <= 0.0) {
    throw std::invalid_argument("Planner context: '" + key +
                                "' must be a positive finite number, got '" + text + "'.");
  }
  return value;
}

std::vector<double> makeStateDiscretization(const std::shared_ptr<PlanningWorldTpl<double>>& world,
                                            const std::string& articulation_name,
                                            PlannerContext& context, double resolution_deg) {
  const auto types = articulationOf(world, articulation_name)->getMoveGroupJointTypes();
  const std::string prismatic = stringSettingOrWriteBack(context, "resolution_prismatic", "0.05");
  std::vector<double> discretization;
  discretization.reserve(types.size());
  for (const std::string& type : types) {
    if (utils::isPrismaticJointType(type)) {
      discretization.push_back(parseResolution("resolution_prismatic", prismatic));
    } else {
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

std::shared_ptr<BFSHeuristic> makeMainBFSHeuristic(
    const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    PlannerContext& context, ManipulationType& type) {
  const auto articulation = articulationOf(world, articulation_name);
  const std::vector<double> velocity_limits = articulation->getMoveGroupVelocityLimits();
  // Limits and names first: the file's time cost model and joint groups need them.
  if (type.joint_velocity_limits_.empty()) type.setJointVelocityLimits(velocity_limits);
  if (type.joint_names_.empty()) type.setJointNames(articulation->getMoveGroupJointNames());

  const bool mobile = hasMobileBase(world, articulation_name);
  std::shared_ptr<BFSHeuristic> bfs;
  std::shared_ptr<MobileBaseBFSHeuristic> base;
  if (mobile) {
    base = std::make_shared<MobileBaseBFSHeuristic>(grid, world, articulation_name);
    const std::pair<const char*, double*> fields[] = {
        {"base_footprint_radius", &base->base_footprint_radius_},
        {"base_height", &base->base_height_},
        {"arm_reach", &base->arm_reach_}};
    for (const auto& [key, field] : fields) {
      if (const std::string* text = findStringSetting(context, key)) {
        *field = std::stod(*text);
        base->rebuild_base_walls_ = true;
      }
    }
    bfs = base;
  } else {
    bfs = std::make_shared<BFSHeuristic>(grid, world, articulation_name);
  }

  if (primitivesEmpty(type)) type.readMprimFile();

  if (type.cost_model_ == ManipulationType::Time) {
    const double resolution = grid->getDistanceField()->resolution;
    const double ee_speed = std::stod(stringSettingOrWriteBack(context, "ee_speed", "1.0"));
    bfs->cost_per_cell_ = resolution / ee_speed;
    if (base) {
      double base_speed = velocity_limits.size() >= 2
                              ? std::min(velocity_limits[0], velocity_limits[1])
                              : std::numeric_limits<double>::infinity();
      if (const std::string* text = findStringSetting(context, "base_speed")) {
        base_speed = std::stod(*text);
      }
      if (std::isfinite(base_speed) && base_speed > 0.0) {
        base->base_cost_per_cell_ = resolution / base_speed;
      }
      if (stringSettingOrWriteBack(context, "anchor_joint_term", "false") == "true") {
        base->joint_limits_ = velocity_limits;
      }
    }
  }
  return bfs;
}

std::vector<std::string> otherPlannedArticulations(
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::vector<std::string>& names) {
  std::vector<std::string> others;
  for (const auto& articulation : world->getPlannedArticulations()) {
    const std::string& name = articulation->getName();
    if (std::find(names.begin(), names.end(), name) == names.end()) others.push_back(name);
  }
  return others;
}

void applyActionSpaceSettings(const PlannerContext& context, ManipulationActionSpace& space) {
  const std::string* max_iter = findStringSetting(context, "ik_max_iter");
  const std::string* eps = findStringSetting(context, "ik_eps");
  const std::string* dt = findStringSetting(context, "ik_dt");
  // All three convert before any is stored, so a bad one changes none.
  const int max_iter_value = max_iter ? std::stoi(*max_iter) : space.ik_max_iter_;
  const double eps_value = eps ? std::stod(*eps) : space.ik_eps_;
  const double dt_value = dt ? std::stod(*dt) : space.ik_dt_;
  space.ik_max_iter_ = max_iter_value;
  space.ik_eps_ = eps_value;
  space.ik_dt_ = dt_value;

  if (const std::string* text = findStringSetting(context, "snap_ik_backoff")) {
    space.snap_ik_backoff_ = std::max(0, std::stoi(*text));
  }
  if (const std::string* text = findStringSetting(context, "snap_cached_goals")) {
    space.snap_cached_goals_ = std::max(0, std::stoi(*text));
  }
  if (const std::string* text = findStringSetting(context, "short_prims_near_start")) {
    space.manipulation_type_->setShortPrimsNearStart(isTrueText(*text));
  }
  if (const std::string* text = findStringSetting(context, "vamp_packed_edges")) {
    space.vamp_packed_edges_ = isTrueText(*text);
  }
}

std::shared_ptr<BaseHeuristic> makeLowLevelHeuristic(
    const std::string& name, const std::shared_ptr<BFSHeuristic>& bfs, ManipulationType& type,
    const std::shared_ptr<PlanningWorldTpl<double>>& world, const std::string& articulation_name,
    const std::vector<double>& discretization) {
  if (name == "bfs") return bfs;
  if (primitivesEmpty(type)) type.readMprimFile();
  const auto velocity_limits = [&] {
    return articulationOf(world, articulation_name)->getMoveGroupVelocityLimits();
  };
  if (name == "joint_time") return std::make_shared<JointTimeHeuristic>(velocity_limits());
  if (name == "joint_steps") {
    if (type.cost_model_ == ManipulationType::Time) {
      return std::make_shared<JointTimeHeuristic>(velocity_limits());
    }
    return std::make_shared<JointStepsHeuristic>(discretization);
  }
  if (name == "joint_time_floor") {
    if (auto base = std::dynamic_pointer_cast<MobileBaseBFSHeuristic>(bfs)) {
      return std::make_shared<MobileBaseRootHeuristic>(velocity_limits(), base);
    }
    return std::make_shared<JointTimeHeuristic>(velocity_limits());
  }
  return nullptr;
}

std::vector<std::shared_ptr<BaseHeuristic>> makeNamedHeuristics(
    const std::vector<std::string>& names, const std::shared_ptr<BFSHeuristic>& bfs,
    ManipulationType& type, const std::shared_ptr<PlanningWorldTpl<double>>& world,
    const std::string& articulation_name, const std::shared_ptr<dova::OccupancyGrid>& grid,
    const std::vector<double>& discretization, bool verbose) {
  std::vector<std::shared_ptr<BaseHeuristic>> heuristics;
  for (const std::string& name : names) {
    if (verbose) {
      std::cout << colours::kGreen << "Creating heuristic: " << name << colours::kReset
                << std::endl;
    }
    std::shared_ptr<BaseHeuristic> h =
        makeLowLevelHeuristic(name, bfs, type, world, articulation_name, discretization);
    if (!h) {
      const auto& registry = heuristicFactoryRegistry();
      const auto entry = registry.find(name);
      if (entry == registry.end()) {
        std::cerr << colours::kRed << "Could not find heuristic factory for " << name
                  << colours::kReset << std::endl;
        throw std::runtime_error("Could not find heuristic factory");
      }
      h = std::shared_ptr<BaseHeuristic>(entry->second(articulation_name, grid, world));
    }
    heuristics.push_back(std::move(h));
  }
  return heuristics;
}

}  // namespace qel
