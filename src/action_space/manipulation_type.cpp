/*
 * Turns a YAML file of motion primitives into lists of waypoint sequences with parallel lists of
 * costs, for a planner to expand states with. The file is read on first demand: the getters and
 * computeTransitionCost call readIfEmpty, which runs readMprimFile, and that descends from the
 * file to its groups, families, actions and waypoints. Discretization, velocity limits and joint
 * names are consulted during that read, so they have to be set before the first query. The short
 * and long lists filled by the reader feed two caches, the merged set of getPrimActionSequences
 * and the distance-dependent sets of getAdaptivePrimActions. A read that throws leaves the lists,
 * units and cost model as they were.
 */
#include "action_space/manipulation_type.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <Eigen/Geometry>

#include "common/console.h"
#include "kinematics/utils.h"

namespace qel {

namespace {

using utils::kPi;

// Max over joints of |b - a| / limit, over the joints present in both states
// and the limits; limits that are not finite and positive do not count.
double stepTime(const std::vector<double>& a, const std::vector<double>& b,
                const std::vector<double>& limits) {
  // The shortest of the three vectors decides how many joints count, so an empty limits vector
  // gives a time of 0. With moves of 0.5 and 0.2 at limits 1.0 and 0.1 the joints need 0.5 and
  // 2.0, and the slowest one sets the result, 2.0.
  const std::size_t n = std::min({a.size(), b.size(), limits.size()});
  double t = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = limits[i];
    if (!std::isfinite(v) || v <= 0.0) continue;
    t = std::max(t, std::abs(b[i] - a[i]) / v);
  }
  return t;
}

bool pathMissing(const std::filesystem::path& path) {
  // The error_code overload keeps status from throwing. A path that cannot be examined for another
  // reason, such as denied permission, does not count as missing, and the later load reports it.
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

// The console stream lives only for this statement, so each call is one separate message.
void printRed(const std::string& text) { console::error() << text; }

// Bounds of sane primitive values: a waypoint lies at most one full turn
// (radians, or metres for prismatic joints and workspace positions) from the
// state it starts at, and one transition costs at most kMaxTransitionCost, so
// path costs stay far from overflow and the search's comparisons meaningful.
constexpr double kMaxOffset = utils::kTwoPi;
constexpr double kMaxTransitionCost = 1e6;

// yaml-cpp quotes the bytes it stumbled on; a binary file's bytes would make
// the message unreadable (and no valid UTF-8 for Python), so they are escaped.
std::string printable(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The cast comes first because a plain char may be negative, and the shift below would then
    // give an index outside kHex. The byte 0xe9 gives the digits 14 and 9 and is written as \xe9.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

std::string lineOf(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  // yaml-cpp counts lines from zero, hence the added one. A node without a position yields an
  // empty string, so callers can append the result unconditionally.
  return mark.is_null() ? std::string() : " At line " + std::to_string(mark.line + 1) + ".";
}

// yaml-cpp reports a value of the wrong kind with its line but not its file;
// the same exception type (callers may catch YAML::Exception) gets a text
// that names both. Errors already naming a file pass unchanged.
template <typename Read>
void namingFileOnYamlError(const std::string& path, const Read& read) {
  // Only YAML exceptions are rewritten; the std::runtime_error messages thrown by the readers
  // already carry their own text and pass through.
  try {
    read();
  } catch (const YAML::Exception& e) {
    const std::string lead = "Primitive file ";
    // Calls nest: a group's file is read inside the wrapper of its composite. The inner wrapper
    // has already named the group's file, and without this test the outer one would put the
    // composite's name in front of it.
    if (std::string(e.what()).compare(0, lead.size(), lead) == 0) throw;
    std::string text = lead + path;
    if (!e.mark.is_null()) {
      text += ", line " + std::to_string(e.mark.line + 1) + ", column " +
              std::to_string(e.mark.column + 1);
    }
    text += ": " + printable(e.msg) +
            " (a value of the wrong kind: a number, a list or a map was expected)";
    // Built with a null mark, the exception's what() is exactly the text, without yaml-cpp's own
    // position prefix, and so begins with the lead tested above. The real mark is put back
    // afterwards for callers that inspect it.
    YAML::RepresentationException error(YAML::Mark::null_mark(), text);
    error.mark = e.mark;
    throw error;
  }
}

}  // namespace

// Only stores the path. A missing or malformed file therefore shows up at the first query, not at
// construction.
ManipulationType::ManipulationType(const std::string& mprim_file_path)
    : mprim_file_path_(mprim_file_path) {}

// Must precede the first read: values in steps are multiplied by these entries once, while
// reading, and the waypoint widths are checked against their count. Later changes do not rescale
// primitives already read.
void ManipulationType::setStateDiscretization(const std::vector<double>& discretization) {
  state_discretization_ = discretization;
}

// Under the time cost model the primitives' costs are computed from these limits during the read,
// so that read refuses to start without them. computeTimeCost uses the current values on each
// call.
void ManipulationType::setJointVelocityLimits(const std::vector<double>& limits) {
  joint_velocity_limits_ = limits;
}

// The position of a name in this list is the state index that a group's 'joints' entry resolves
// to, so the order has to match the state vector.
void ManipulationType::setJointNames(const std::vector<std::string>& names) {
  joint_names_ = names;
}

// The flag takes part in choosing the adaptive set, so the sets cached under the old choice are
// dropped.
void ManipulationType::setShortPrimsNearStart(bool near_start) {
  short_prims_near_start_ = near_start;
  clearAdaptiveCache();
}

void ManipulationType::readIfEmpty() {
  // Two empty lists stand for "not read yet". After a failed first read they are empty again, so
  // the next query retries; a file that holds no action is likewise read again at each query.
  if (short_sequences_.empty() && long_sequences_.empty()) readMprimFile();
}

// ---------------------------------------------------------------------------
// Primitive sets

void ManipulationType::getPrimActionSequences(Sequences& sequences, CostVectors& costs) {
  // The merged set is built once and then copied out on each call. Entry i of the costs belongs to
  // entry i of the sequences.
  readIfEmpty();
  if (sequences_.empty() || sequence_costs_.empty()) {
    Sequences seqs;
    CostVectors seq_costs;
    if (space_type_ == WorkSpace) {
      for (std::size_t s = 0; s < short_sequences_.size(); ++s) {
        // Works on a copy, so short_sequences_ keeps its roll, pitch and yaw values. Only the
        // short family is used here, since the reader loads no long one for a workspace.
        Sequence converted = short_sequences_[s];
        for (Waypoint& w : converted) {
          if (w.size() < 6) {
            throw std::runtime_error(
                "ManipulationType: workspace primitive " + std::to_string(s) + " of " +
                mprim_file_path_ + " has a waypoint of " + std::to_string(w.size()) +
                " values; a workspace waypoint holds x, y, z, roll, pitch, yaw.");
          }
          // All three angles are read before the slots are overwritten below. The product applies
          // yaw first and roll last about fixed axes. A waypoint with only a yaw of pi/2 becomes
          // x, y, z followed by about 0, 0, 0.707, 0.707.
          Eigen::Quaterniond q = Eigen::AngleAxisd(w[3], Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(w[4], Eigen::Vector3d::UnitY()) *
                                 Eigen::AngleAxisd(w[5], Eigen::Vector3d::UnitZ());
          // A quaternion and its negative describe the same rotation; keeping w at zero or above
          // gives each rotation with a nonzero w a single representation.
          if (q.w() < 0.0) q.coeffs() = -q.coeffs();
          w.resize(7);
          w[3] = q.x();
          w[4] = q.y();
          w[5] = q.z();
          w[6] = q.w();
        }
        seqs.push_back(std::move(converted));
        seq_costs.push_back(short_costs_[s]);
      }
    } else {
      // Long primitives come first, then short ones, in sequences and costs alike. The order has
      // to be the same in both, as the index is the only link between them.
      seqs = long_sequences_;
      seqs.insert(seqs.end(), short_sequences_.begin(), short_sequences_.end());
      seq_costs = long_costs_;
      seq_costs.insert(seq_costs.end(), short_costs_.begin(), short_costs_.end());
    }
    // The members are assigned only after the whole conversion, so a waypoint refused above leaves
    // no half-built set behind.
    sequences_ = std::move(seqs);
    sequence_costs_ = std::move(seq_costs);
  }
  sequences = sequences_;
  costs = sequence_costs_;
}

std::vector<std::vector<double>> ManipulationType::getPrimActions() {
  Sequences seqs;
  CostVectors costs;
  getPrimActionSequences(seqs, costs);
  std::vector<std::vector<double>> actions;
  actions.reserve(seqs.size());
  for (const Sequence& s : seqs) {
    // A single-step action is a start waypoint and an end waypoint, and only the end is returned.
    // A longer sequence would lose its intermediate waypoints, so it is refused.
    if (s.size() != 2) {
      throw std::runtime_error(
          "The action sequence is not a single step action, GetPrimActions will lose information. "
          "Aborting.");
    }
    actions.push_back(s.back());
  }
  return actions;
}

const ManipulationType::PrimitiveSet& ManipulationType::getAdaptivePrimActions(bool use_long,
                                                                               double start_dist,
                                                                               double goal_dist) {
  // Picks the primitive families by distance to start and goal. The returned reference points into
  // adaptive_cache_, so it must not be held across anything that clears the cache, such as a new
  // read.
  readIfEmpty();
  bool use_short = false;
  bool use_long_set = use_long_prims_;
  // The distance to the start counts only when short_prims_near_start_ is set, the distance to the
  // goal in either case. While the short set is active the caller's use_long decides about the
  // long one; otherwise use_long_prims_ does and use_long is ignored.
  if (use_short_prims_ && ((short_prims_near_start_ && start_dist < short_prims_threshold_) ||
                           goal_dist < short_prims_threshold_)) {
    use_short = true;
    use_long_set = use_long;
  }
  const bool snap_a = use_snap_a_ && goal_dist < snap_a_threshold_;
  const bool snap_b = use_snap_b_ && goal_dist < snap_b_threshold_;
  const bool snap_c = use_snap_c_ && goal_dist < snap_c_threshold_;
  // Each choice owns one bit, so the mask identifies the set's contents: long, short and snap_a
  // together give 1 + 2 + 4 = 7. A further choice that alters the set needs its own bit, or two
  // different sets would share a cache entry.
  const int mask = (use_long_set ? 1 : 0) + (use_short ? 2 : 0) + (snap_a ? 4 : 0) +
                   (snap_b ? 8 : 0) + (snap_c ? 16 : 0);

  const auto found = adaptive_cache_.find(mask);
  if (found != adaptive_cache_.end()) return found->second;

  PrimitiveSet set;
  if (use_long_set) {
    set.sequences.insert(set.sequences.end(), long_sequences_.begin(), long_sequences_.end());
    set.costs.insert(set.costs.end(), long_costs_.begin(), long_costs_.end());
  }
  if (use_short) {
    set.sequences.insert(set.sequences.end(), short_sequences_.begin(), short_sequences_.end());
    set.costs.insert(set.costs.end(), short_costs_.begin(), short_costs_.end());
  }
  const double inf = std::numeric_limits<double>::infinity();
  // A snap move is stored as a marker, not a real motion: its last waypoint holds only infinities,
  // the same form the reader accepts from a file. The two costs match its two waypoints.
  const Sequence marker{Waypoint(6, 0.0), Waypoint(6, inf)};
  // The enabled snaps are appended after the ordinary primitives in the order a, b, c. Their
  // markers are identical, so only the position tells them apart.
  for (const bool snap : {snap_a, snap_b, snap_c}) {
    if (!snap) continue;
    set.sequences.push_back(marker);
    set.costs.push_back({1.0, 0.0});
  }
  return adaptive_cache_.emplace(mask, std::move(set)).first->second;
}

// ---------------------------------------------------------------------------
// Costs

double ManipulationType::computeTimeCost(const std::vector<double>& a,
                                         const std::vector<double>& b) const {
  // Without this check stepTime would find no joint to compare and report every move as taking no
  // time.
  if (joint_velocity_limits_.empty()) {
    throw std::runtime_error(
        "ManipulationType: joint velocity limits are required for time costs "
        "(setJointVelocityLimits).");
  }
  return stepTime(a, b, joint_velocity_limits_);
}

double ManipulationType::computeTransitionCost(const std::vector<double>& a,
                                               const std::vector<double>& b) {
  // The read has to come first because the file decides cost_model_.
  readIfEmpty();
  if (cost_model_ == Time) return computeTimeCost(a, b);
  const std::size_t n = std::min({a.size(), b.size(), state_discretization_.size()});
  double steps = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Counts the move in grid steps of this joint. A zero step with no movement gives 0/0, which
    // is NaN, and the function then returns the minimum cost of 1 at once.
    const double r = std::abs(b[i] - a[i]) / state_discretization_[i];
    if (std::isnan(r)) return 1.0;
    steps = std::max(steps, r);
  }
  // The joint with the most steps sets the cost, rounded to a whole number and never below 1.
  // Moves of 0.3 and 0.12 on a grid of 0.1 are 3 and 1.2 steps, so the cost is 3.
  return std::max(1.0, std::round(steps));
}

// ---------------------------------------------------------------------------
// Reader

void ManipulationType::readMprimFile() {
  // The cached sets are built from the lists about to grow, so they are dropped even if the read
  // then fails.
  adaptive_cache_.clear();
  // The reader only appends, so trimming back to these sizes undoes a failed read.
  const std::size_t n_short = short_sequences_.size();
  const std::size_t n_short_costs = short_costs_.size();
  const std::size_t n_long = long_sequences_.size();
  const std::size_t n_long_costs = long_costs_.size();
  const Units old_units = units_;
  const CostModel old_cost_model = cost_model_;
  try {
    // Stays outside the wrapper below because loadMprimYaml puts the file's name into its own
    // errors.
    const YAML::Node root = loadMprimYaml(mprim_file_path_);
    namingFileOnYamlError(mprim_file_path_, [&] {
      // Units and cost model are settled before any action is read, since the waypoint and cost
      // readers depend on them.
      units_ = parseMprimUnits(root, mprim_file_path_);
      cost_model_ = parseMprimCostModel(root, mprim_file_path_);
      // With no limits stepTime returns 0, and every primitive would be stored as free of cost, so
      // the read stops here.
      if (cost_model_ == Time && joint_velocity_limits_.empty()) {
        throw std::runtime_error(
            "Primitive file " + mprim_file_path_ +
            " uses cost: time: set the joint velocity limits before reading it.");
      }
      // A file with 'groups' is a composite: its families come from the files the groups name, and
      // short or long sections of its own are not read. The empty index list in the other branch
      // marks a flat file whose waypoints span the whole state.
      if (root["groups"]) {
        readMprimGroups(root);
      } else {
        readMprimFamilies(root, mprim_file_path_, units_, {});
      }
    });
  } catch (...) {
    // Sequences and costs are trimmed separately because an exception between their two push_backs
    // leaves them at different lengths.
    short_sequences_.resize(n_short);
    short_costs_.resize(n_short_costs);
    long_sequences_.resize(n_long);
    long_costs_.resize(n_long_costs);
    units_ = old_units;
    cost_model_ = old_cost_model;
    throw;
  }
}

YAML::Node ManipulationType::loadMprimYaml(const std::string& path) const {
  if (pathMissing(path)) {
    // The error_code overloads keep a failing path query from replacing the error that is being
    // reported.
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    printRed("Motion primitive file does not exist: " + path);
    printRed("Current working directory: " + cwd);
    printRed("Attempted absolute path: " + absolute);
    throw std::runtime_error("Motion primitive file does not exist: " + path);
  }
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception& e) {
    printRed("Failed to load YAML file: " + path);
    printRed("Error: " + printable(e.what()));
    // The YAML exception is turned into a std::runtime_error, with unprintable bytes escaped in
    // both the console output and the message.
    throw std::runtime_error("Failed to load YAML file: " + printable(e.what()) + " (file " + path +
                             ")");
  }
  // An empty file parses to a null node without any exception, so it needs a test of its own.
  if (!root.IsDefined() || root.IsNull()) {
    throw std::runtime_error("YAML file is empty or invalid: " + path);
  }
  if (!root.IsMap()) {
    throw std::runtime_error("Primitive file " + path +
                             ": the top level is not a map of keys (units, cost, "
                             "short_primitives, long_primitives or groups)." +
                             lineOf(root));
  }
  return root;
}

ManipulationType::Units ManipulationType::parseMprimUnits(const YAML::Node& root,
                                                          const std::string& path) const {
  const YAML::Node node = root["units"];
  // A file without 'units' is read as degrees. Radians and meters share one value because neither
  // needs scaling.
  if (!node) return Degrees;
  const std::string value = node.as<std::string>();
  if (value == "degrees") return Degrees;
  if (value == "radians" || value == "meters") return Radians;
  if (value == "steps") return Steps;
  throw std::runtime_error("Primitive file " + path + ": unknown units '" + value +
                           "' (degrees | radians | meters | steps).");
}

ManipulationType::CostModel ManipulationType::parseMprimCostModel(const YAML::Node& root,
                                                                  const std::string& path) const {
  const YAML::Node node = root["cost"];
  // Without a 'cost' key the costs are taken from the file's transition costs.
  if (!node) return File;
  const std::string value = node.as<std::string>();
  if (value == "file") return File;
  if (value == "time") return Time;
  throw std::runtime_error("Primitive file " + path + ": unknown cost model '" + value +
                           "' (file | time).");
}

void ManipulationType::readMprimGroups(const YAML::Node& root) {
  const std::string& composite = mprim_file_path_;
  // The state size bounds the indices a group may claim and sets the width of each grouped
  // waypoint.
  const int n = static_cast<int>(state_discretization_.size());
  if (n == 0) {
    throw std::runtime_error("Primitive file " + composite +
                             " composes joint groups: set the discretization before reading it.");
  }
  const YAML::Node groups = root["groups"];
  // A null 'groups' is let through here because it has size zero and gets the clearer message
  // below.
  if (!groups.IsSequence() && !groups.IsNull()) throw YAML::BadConversion(groups.Mark());
  // No group leaves the type empty, and an empty type is read again on every
  // expansion.
  if (groups.size() == 0) {
    throw std::runtime_error("Primitive file " + composite + ": 'groups' lists no group.");
  }

  struct Group {
    std::string name;
    std::string file;
    std::vector<int> indices;
    bool takes_rest = false;
  };
  std::vector<Group> parsed;
  // Marks the state indices already taken, so that no joint is moved by two groups.
  std::vector<bool> claimed(static_cast<std::size_t>(n), false);
  const std::filesystem::path composite_dir = std::filesystem::path(composite).parent_path();

  for (std::size_t k = 0; k < groups.size(); ++k) {
    const YAML::Node g = groups[k];
    Group group;
    const YAML::Node name = g["name"];
    group.name = name ? name.as<std::string>() : "group " + std::to_string(k);

    const YAML::Node file = g["file"];
    if (!file) {
      throw std::runtime_error("Primitive file " + composite + ": group '" + group.name +
                               "' has no 'file'.");
    }
    group.file = file.as<std::string>();
    // The path is tried as written first, then relative to the composite's directory. For a
    // composite cfg/arm.yaml, hand.yaml becomes cfg/hand.yaml if only that exists. If neither
    // exists the name stays as written, and loadMprimYaml reports it.
    if (pathMissing(group.file)) {
      const std::filesystem::path joined = composite_dir / group.file;
      if (!pathMissing(joined)) group.file = joined.string();
    }

    const YAML::Node dims = g["dims"];
    const YAML::Node joints = g["joints"];
    // 'dims' wins when both keys are given. The order of the list matters: the i-th value of a
    // waypoint goes to the i-th index, so with dims [2, 0] and three joints the values 10, 20 land
    // as 20, 0, 10 before unit scaling.
    if (dims) {
      group.indices = dims.as<std::vector<int>>();
    } else if (joints) {
      if (joint_names_.empty()) {
        throw std::runtime_error("Primitive file " + composite + ": group '" + group.name +
                                 "' names its joints, but the type has no joint names "
                                 "(setJointNames).");
      }
      for (const std::string& joint : joints.as<std::vector<std::string>>()) {
        const auto it = std::find(joint_names_.begin(), joint_names_.end(), joint);
        if (it == joint_names_.end()) {
          throw std::runtime_error("Primitive file " + composite + ": group '" + group.name +
                                   "' names joint '" + joint +
                                   "', which is not in the move group.");
        }
        group.indices.push_back(static_cast<int>(it - joint_names_.begin()));
      }
    } else {
      // With neither key the group receives the unclaimed indices, which are known only once every
      // group has been parsed.
      group.takes_rest = true;
    }
    // A group without indices would be read as a flat file of unchecked width.
    if (!group.takes_rest && group.indices.empty()) {
      throw std::runtime_error("Primitive file " + composite + ": group '" + group.name +
                               "' claims no state index.");
    }
    for (const int index : group.indices) {
      // The range is tested before the lookup in claimed, which a bad index would overrun. As
      // indices are marked inside this loop, a repeat within one group is refused just like an
      // overlap between two.
      if (index < 0 || index >= n || claimed[static_cast<std::size_t>(index)]) {
        throw std::runtime_error("Primitive file " + composite + ": group '" + group.name +
                                 "' claims state index " + std::to_string(index) +
                                 " (out of range or taken).");
      }
      claimed[static_cast<std::size_t>(index)] = true;
    }
    parsed.push_back(std::move(group));
  }

  // The pointer into parsed stays valid because the vector no longer grows from here on.
  Group* rest = nullptr;
  for (Group& group : parsed) {
    if (!group.takes_rest) continue;
    if (rest != nullptr) {
      throw std::runtime_error("Primitive file " + composite +
                               ": only one group may leave both 'joints' and 'dims' unset.");
    }
    rest = &group;
  }
  if (rest != nullptr) {
    // The leftovers are handed out in ascending order, which is the order the group's file must
    // use. With seven joints and 5 and 6 claimed, the rest is 0 to 4.
    for (int i = 0; i < n; ++i) {
      if (!claimed[static_cast<std::size_t>(i)]) rest->indices.push_back(i);
    }
    if (rest->indices.empty()) {
      throw std::runtime_error("Primitive file " + composite + ": group '" + rest->name +
                               "' is left with no joints.");
    }
  }

  for (const Group& group : parsed) {
    const YAML::Node g = loadMprimYaml(group.file);
    // Each group file states its own units and falls back to degrees; those of the composite are
    // not passed on.
    Units units = Degrees;
    namingFileOnYamlError(group.file, [&] {
      // A group file may omit 'cost' and follow the composite, whose model is already in
      // cost_model_. A differing one is refused, since costs of two kinds would end up in the same
      // list.
      if (g["cost"] && parseMprimCostModel(g, group.file) != cost_model_) {
        throw std::runtime_error("Primitive file " + group.file +
                                 " sets a cost model different from the composite " + composite +
                                 "; the composite's cost model applies to every group.");
      }
      units = parseMprimUnits(g, group.file);
    });
    readMprimFamilies(g, group.file, units, group.indices);
  }
}

void ManipulationType::readMprimFamilies(const YAML::Node& root, const std::string& path,
                                         Units units, const std::vector<int>& indices) {
  // Reading in steps multiplies by the discretization, so it has to exist by now.
  if (units == Steps && state_discretization_.empty()) {
    throw std::runtime_error("Primitive file " + path +
                             " is in steps: set the discretization before reading it.");
  }
  // Workspace planning needs only the short family; a long one in the file is ignored.
  if (space_type_ == WorkSpace) {
    if (!root["short_primitives"]) {
      throw std::runtime_error(
          "YAML file must contain 'short_primitives' section for workspace planning");
    }
    namingFileOnYamlError(path, [&] {
      readMprimFamily(root, "short_primitives", short_sequences_, short_costs_, path, units,
                      indices);
    });
    return;
  }
  // Only the presence of the keys is required. A key with a null value passes and yields a family
  // with no actions.
  if (!root["short_primitives"] || !root["long_primitives"]) {
    throw std::runtime_error(
        "YAML file " + path +
        " must contain both 'short_primitives' and 'long_primitives' sections");
  }
  namingFileOnYamlError(path, [&] {
    readMprimFamily(root, "short_primitives", short_sequences_, short_costs_, path, units, indices);
    readMprimFamily(root, "long_primitives", long_sequences_, long_costs_, path, units, indices);
  });
}

void ManipulationType::readMprimFamily(const YAML::Node& root, const std::string& family,
                                       Sequences& sequences, CostVectors& costs,
                                       const std::string& path, Units units,
                                       const std::vector<int>& indices) {
  const YAML::Node actions = root[family];
  // A null or empty family holds no action; a scalar or a list would be
  // read as one of the wrong kind.
  if (!actions.IsMap() && !actions.IsNull() && !(actions.IsSequence() && actions.size() == 0)) {
    throw YAML::BadConversion(actions.Mark());
  }
  // Primitives are stored in the order the map yields them, a negated twin directly after its
  // original.
  for (auto it = actions.begin(); it != actions.end(); ++it) {
    const std::string name = it->first.as<std::string>();
    const YAML::Node action = it->second;
    if (!action["mprim_sequence"]) {
      const std::string msg = "Action \"" + name + "\" does not have \"mprim_sequence\".";
      console::info(std::cerr) << msg;
      throw std::runtime_error(msg);
    }
    const YAML::Node negate_node = action["generate_negative"];
    // Without the key no mirrored primitive is made.
    const bool negate = negate_node ? negate_node.as<bool>() : false;
    const MprimAction where{action, name, path,
                            "Primitive file " + path + ": action '" + name + "'"};
    Sequence pos;
    Sequence neg;
    // The order of these three calls matters. Widths are checked and time costs computed while the
    // waypoints hold joint values only; appendMprimTimes then adds a time entry that must not
    // enter either.
    readMprimWaypoints(where, units, indices, negate, pos, neg);
    std::vector<double> cost = readMprimCosts(where, pos);
    appendMprimTimes(where, pos, neg);
    // Sequences and costs go in together, so the two lists stay parallel.
    sequences.push_back(std::move(pos));
    costs.push_back(cost);
    if (negate) {
      // The mirrored primitive reuses the costs, as negating each waypoint leaves the size of
      // every move unchanged.
      sequences.push_back(std::move(neg));
      costs.push_back(std::move(cost));
    }
  }
}

// Reads the action's waypoints into `pos` and their negations into `neg`:
// every value checked, scaled to radians or metres and, for a group, placed
// at the group's joints.
void ManipulationType::readMprimWaypoints(const MprimAction& a, Units units,
                                          const std::vector<int>& indices, bool negate,
                                          Sequence& pos, Sequence& neg) const {
  const std::string& name = a.name;
  const std::string& path = a.path;
  const std::string& where = a.where;
  const YAML::Node seq_node = a.action["mprim_sequence"];
  if (!seq_node.IsSequence()) throw YAML::BadConversion(seq_node.Mark());
  // A non-empty index list is the sole sign of a grouped read, which is why readMprimGroups
  // refuses groups without indices.
  const bool grouped = !indices.empty();
  const std::size_t width = state_discretization_.size();
  std::size_t wp_index = 0;
  for (const YAML::Node& wp_node : seq_node) {
    const std::vector<double> values = wp_node.as<std::vector<double>>();
    const std::size_t k = wp_index++;
    // The one place a file may hold +.inf: a last waypoint made only of
    // it, which the action space replaces by moves to the goal.
    const bool snap_marker = !grouped && space_type_ != WorkSpace && k > 0 &&
                             k + 1 == seq_node.size() && !values.empty() &&
                             std::all_of(values.begin(), values.end(), [](double v) {
                               return v == std::numeric_limits<double>::infinity();
                             });
    const std::string line = lineOf(wp_node);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::isnan(values[i])) {
        throw std::runtime_error(where + " has NaN at position " + std::to_string(i) +
                                 " of waypoint " + std::to_string(k) + "." + line);
      }
      if (std::isinf(values[i]) && !snap_marker) {
        throw std::runtime_error(where + " has an infinite value at position " + std::to_string(i) +
                                 " of waypoint " + std::to_string(k) +
                                 "; only a snap marker (a last waypoint of +.inf values) may "
                                 "hold one." +
                                 line);
      }
    }
    // Negation would turn the infinities into minus infinity, which the marker test does not
    // recognise.
    if (snap_marker && negate) {
      throw std::runtime_error(where +
                               " ends in a snap marker and sets generate_negative; a "
                               "negated marker is not a marker.");
    }
    Waypoint p;
    Waypoint q;
    if (grouped) {
      // The values are placed by position through the index list, so both must have the same
      // length.
      if (values.size() != indices.size()) {
        throw std::runtime_error("Primitive file " + path + ": action '" + name + "' has " +
                                 std::to_string(values.size()) + " coordinates, its group has " +
                                 std::to_string(indices.size()) + ".");
      }
      // Joints outside the group keep the zero offset, so a group's primitive moves only its own
      // joints.
      p.assign(width, 0.0);
      q.assign(width, 0.0);
    } else {
      p.reserve(values.size());
      q.reserve(values.size());
    }
    for (std::size_t pos_i = 0; pos_i < values.size(); ++pos_i) {
      double v = values[pos_i];
      const std::size_t index = grouped ? static_cast<std::size_t>(indices[pos_i]) : pos_i;
      if (units == Steps) {
        // A flat waypoint may be longer than the discretization and would read past its end. Group
        // indices were already checked against that size.
        if (index >= width) {
          throw std::runtime_error("Primitive file " + path + ": action '" + name +
                                   "' has more coordinates than the discretization.");
        }
        v *= state_discretization_[index];
      } else if (units == Degrees && (space_type_ != WorkSpace || pos_i >= 3)) {
        v = v / 180.0 * kPi;
      }
      // Written as a negated comparison so that a NaN produced by the scaling is refused too. The
      // limit itself is allowed, and the test runs after scaling, so it applies equally to all
      // units.
      if (!snap_marker && !(std::abs(v) <= kMaxOffset)) {
        std::ostringstream text;
        text << where << " moves " << v << " at position " << pos_i << " of waypoint " << k
             << "; a waypoint lies at most 2 pi (one turn, in radians or metres) "
             << "from the state the primitive starts at." << line;
        throw std::runtime_error(text.str());
      }
      if (grouped) {
        p[index] = v;
        q[index] = -v;
      } else {
        p.push_back(v);
        q.push_back(-v);
      }
    }
    // Runs before the waypoint is stored, so pos holds only the earlier ones and is empty for
    // waypoint 0. Grouped widths were compared with the index list above.
    if (!grouped && !snap_marker) checkMprimWaypointWidth(a, values, k, pos);
    pos.push_back(std::move(p));
    neg.push_back(std::move(q));
  }
}

// Refuses a waypoint of the wrong width, which the successor arithmetic
// would pad with zeros or cut.
void ManipulationType::checkMprimWaypointWidth(const MprimAction& a,
                                               const std::vector<double>& values, std::size_t k,
                                               const Sequence& pos) const {
  const std::string& where = a.where;
  const YAML::Node& action = a.action;
  const std::size_t width = state_discretization_.size();
  // Timed actions get their time value appended by appendMprimTimes; a
  // timed discretization counts it as its last entry.
  const bool timed = static_cast<bool>(action["mprim_sequence_transition_times"]);
  std::size_t expected = width;
  std::string of = "the discretization has " + std::to_string(width) + " joints";
  if (timed && width > 0) {
    // With seven entries in the discretization a timed action must give six values per waypoint;
    // the appended time makes the seventh.
    expected = width - 1;
    of = "the discretization has " + std::to_string(expected) + " joints and a time step";
  }
  if (space_type_ == WorkSpace) {
    // Fewer than six values are refused when the waypoints are
    // converted to quaternions.
    expected = values.size() > 6 ? 6 : values.size();
    of = "a workspace waypoint holds x, y, z, roll, pitch, yaw";
  } else if (width == 0 && !pos.empty()) {
    expected = pos.front().size();
    of = "waypoint 0 has " + std::to_string(expected);
  }
  if (expected != 0 && values.size() != expected) {
    throw std::runtime_error(where + " has " + std::to_string(values.size()) +
                             " values in waypoint " + std::to_string(k) + "; " + of + ".");
  }
}

// The action's cost per waypoint: transition times under the time cost
// model, else the file's costs, checked.
std::vector<double> ManipulationType::readMprimCosts(const MprimAction& a,
                                                     const Sequence& pos) const {
  const std::string& name = a.name;
  const std::string& path = a.path;
  const std::string& where = a.where;
  const YAML::Node& action = a.action;
  std::vector<double> cost;
  if (cost_model_ == Time) {
    // Entry i is the time from waypoint i to i + 1, and the last entry stays 0 because nothing
    // follows it. One joint at 0, 0.2 and 0.6 with limit 0.4 gives 0.5, 1.0, 0. Transition costs
    // in the file are not looked at under this model.
    cost.assign(pos.size(), 0.0);
    // Adding one to i, instead of subtracting from the size, keeps an empty sequence from wrapping
    // around to a huge bound.
    for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
      cost[i] = stepTime(pos[i], pos[i + 1], joint_velocity_limits_);
    }
  } else {
    const YAML::Node cost_node = action["mprim_sequence_transition_costs"];
    if (!cost_node) {
      const std::string msg =
          "Action \"" + name + "\" does not have \"mprim_sequence_transition_costs\".";
      console::info(std::cerr) << msg;
      throw std::runtime_error(msg);
    }
    cost = cost_node.as<std::vector<double>>();
    // A negative cost breaks the optimality of the searches, a NaN one
    // every comparison, a huge one the sums of path costs.
    for (std::size_t i = 0; i < cost.size(); ++i) {
      if (!(std::isfinite(cost[i]) && cost[i] >= 0.0 && cost[i] <= kMaxTransitionCost)) {
        std::ostringstream text;
        text << where << " has the transition cost " << cost[i] << " at position " << i
             << "; costs must be finite, not negative and at most " << kMaxTransitionCost << "."
             << lineOf(cost_node);
        throw std::runtime_error(text.str());
      }
    }
    // One cost is needed per waypoint, including the last. Extra entries are accepted and stay in
    // the list.
    if (cost.size() < pos.size()) {
      throw std::runtime_error("Primitive file " + path + ": action '" + name + "' has " +
                               std::to_string(cost.size()) + " transition costs for " +
                               std::to_string(pos.size()) +
                               " waypoints; give one cost per waypoint.");
    }
  }
  return cost;
}

// Appends each waypoint's time, from the action's transition times, to the
// waypoints of a timed action; leaves an untimed one as it is.
void ManipulationType::appendMprimTimes(const MprimAction& a, Sequence& pos, Sequence& neg) const {
  const std::string& name = a.name;
  const std::string& path = a.path;
  const std::string& where = a.where;
  const YAML::Node& action = a.action;
  const YAML::Node times_node = action["mprim_sequence_transition_times"];
  if (times_node) {
    const std::vector<int> times = times_node.as<std::vector<int>>();
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (times[i] < 0) {
        throw std::runtime_error(where + " has the negative transition time " +
                                 std::to_string(times[i]) + " at position " + std::to_string(i) +
                                 ".");
      }
    }
    // Times belong to transitions, so one fewer than the waypoints is enough. The test for an
    // empty sequence comes first because size() - 1 would wrap around.
    if (!pos.empty() && times.size() < pos.size() - 1) {
      throw std::runtime_error("Primitive file " + path + ": action '" + name + "' has " +
                               std::to_string(times.size()) + " transition times for " +
                               std::to_string(pos.size() - 1) +
                               " transitions; give one time per transition.");
    }
    if (!pos.empty()) {
      pos[0].push_back(0.0);
      neg[0].push_back(0.0);
      for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
        // The file gives durations, the waypoints store the time since the start: durations 2 and
        // 3 become 0, 2, 5. back() is the time just appended to waypoint i, so the loop must run
        // forward.
        const double t = pos[i].back() + static_cast<double>(times[i]);
        pos[i + 1].push_back(t);
        // The mirrored sequence gets the same positive time, as only the motion is negated. The
        // reader fills neg even when no mirror is wanted, so this index exists in both cases.
        neg[i + 1].push_back(t);
      }
    }
  }
}

}  // namespace qel
