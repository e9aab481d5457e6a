#pragma once

#include <map>
#include <string>
#include <vector>

#include "action_space/action_type.h"

namespace YAML {
class Node;
}

namespace qel {

/// Motion primitives of one arm: the short and long families read from a
/// motion-primitive file, their per-waypoint costs, the state discretization
/// and the rules that pick a primitive set for a state from its distances to
/// the start and the goal.
///
/// A primitive is a list of waypoints, each a vector of offsets that the
/// action space adds to a state; cost entry i is the cost from waypoint i to
/// waypoint i + 1, the last entry 0.
///
/// The file is read on the first query that needs primitives. Not
/// thread-safe: lazy reading and the selection cache are written by queries,
/// so every action space works on its own copy.
class ManipulationType : public ActionType {
 public:
  enum SpaceType { ConfigurationSpace = 0, WorkSpace = 1 };
  enum Units { Degrees = 0, Radians = 1, Steps = 2 };
  enum CostModel { File = 0, Time = 1 };

  using Waypoint = std::vector<double>;
  using Sequence = std::vector<Waypoint>;
  using Sequences = std::vector<Sequence>;
  using CostVectors = std::vector<std::vector<double>>;

  /// A primitive set chosen for one selection mask.
  struct PrimitiveSet {
    Sequences sequences;
    CostVectors costs;
  };

  explicit ManipulationType(const std::string& mprim_file_path);
  ManipulationType(const ManipulationType&) = default;
  ManipulationType& operator=(const ManipulationType&) = default;
  ~ManipulationType() override = default;

  void setStateDiscretization(const std::vector<double>& discretization) override;
  void setJointVelocityLimits(const std::vector<double>& limits);
  void setJointNames(const std::vector<std::string>& names);
  /// Sets the near-start switch and drops the selections made under the old one.
  void setShortPrimsNearStart(bool near_start);

  /// Reads the motion-primitive file and appends its primitives to the
  /// families. On any error the families, units and cost model keep their
  /// previous contents.
  void readMprimFile();

  /// Joint space: every long, then every short primitive. Workspace: the
  /// short primitives with waypoints [x, y, z, qx, qy, qz, qw]. Built once.
  void getPrimActionSequences(Sequences& sequences, CostVectors& costs) override;
  /// The last waypoint of every primitive; throws unless each has exactly two.
  std::vector<std::vector<double>> getPrimActions() override;

  /// The primitive set for a state at these distances (metres) from the start
  /// and the goal; snap markers (+inf as first value of the last waypoint)
  /// stand for sequences the action space builds toward goal configurations.
  /// The reference stays valid until the cache is cleared.
  const PrimitiveSet& getAdaptivePrimActions(bool use_long, double start_dist, double goal_dist);

  /// Seconds to move from a to b at the joint velocity limits.
  double computeTimeCost(const std::vector<double>& a, const std::vector<double>& b) const;
  /// Transition time under the time cost model, else the number of
  /// discretization steps of the largest joint move (at least 1).
  double computeTransitionCost(const std::vector<double>& a, const std::vector<double>& b);

  void clearAdaptiveCache() { adaptive_cache_.clear(); }

  // The reader's steps.
  YAML::Node loadMprimYaml(const std::string& path) const;
  Units parseMprimUnits(const YAML::Node& root, const std::string& path) const;
  CostModel parseMprimCostModel(const YAML::Node& root, const std::string& path) const;
  void readMprimGroups(const YAML::Node& root);
  void readMprimFamilies(const YAML::Node& root, const std::string& path, Units units,
                         const std::vector<int>& indices);
  void readMprimFamily(const YAML::Node& root, const std::string& family, Sequences& sequences,
                       CostVectors& costs, const std::string& path, Units units,
                       const std::vector<int>& indices);

  SpaceType space_type_ = ConfigurationSpace;
  std::string mprim_file_path_;
  bool use_short_prims_ = true;
  double short_prims_threshold_ = 0.1;
  bool use_long_prims_ = true;
  bool use_snap_a_ = false;
  double snap_a_threshold_ = 0.2;
  bool use_snap_b_ = false;
  double snap_b_threshold_ = 0.2;
  bool use_snap_c_ = true;
  double snap_c_threshold_ = 1.0;
  /// Keyed by the selection mask: long 1, short 2, snap slots 4, 8, 16.
  std::map<int, PrimitiveSet> adaptive_cache_;
  Units units_ = Degrees;
  CostModel cost_model_ = File;
  std::vector<double> joint_velocity_limits_;
  std::vector<std::string> joint_names_;
  bool short_prims_near_start_ = false;
  Sequences short_sequences_;
  CostVectors short_costs_;
  Sequences long_sequences_;
  CostVectors long_costs_;
  Sequences sequences_;
  CostVectors sequence_costs_;

 private:
  void readIfEmpty();
  // The steps of readMprimFamily, for one action of a family.
  struct MprimAction {
    const YAML::Node& action;
    const std::string& name;
    const std::string& path;
    std::string where;  // how errors name it
  };
  void readMprimWaypoints(const MprimAction& action, Units units, const std::vector<int>& indices,
                          bool negate, Sequence& pos, Sequence& neg) const;
  void checkMprimWaypointWidth(const MprimAction& action, const std::vector<double>& values,
                               std::size_t k, const Sequence& pos) const;
  std::vector<double> readMprimCosts(const MprimAction& action, const Sequence& pos) const;
  void appendMprimTimes(const MprimAction& action, Sequence& pos, Sequence& neg) const;
};

}  // namespace qel
