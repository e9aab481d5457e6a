#include "world/articulation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "collision/coal_model.h"
#include "common/console.h"
#include "common/temp_file.h"
#include "kinematics/urdf_check.h"
#include "kinematics/utils.h"
#include "pinocchio/multibody.hpp"
#include "world/name_prefixing.h"
#include "world/srdf_check.h"
#include "world/srdf_generator.h"

namespace qel {

namespace {

// Numbers the temporary SRDF files of this process, both kinds together.
std::atomic<uint32_t> g_temp_srdf_counter{0};

// A name that already exists is skipped, never reused; this bounds the
// number of names tried before giving up.
constexpr int kMaxTempFileAttempts = 64;

constexpr int kGeneratedSamples = 2000;
// How far past a limit a gripper value may lie (a rounding error), as for
// the planned joints.
constexpr double kGripperLimitTolerance = 1e-4;
// Relative link poses that differ by no more than rounding (relative to
// their size) are one standing for the SRDF sampler.
constexpr double kSameStandingTolerance = 1e-12;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("Failed to open file: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Failed to read file: " + path);
  return text.str();
}

// FNV-1a: stable across runs and platforms, which std::hash is not bound to be.
uint64_t textHash(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string processId() { return std::to_string(static_cast<long>(::getpid())); }

// Creates a fresh file in the temporary directory holding `text`, named by
// `name_of(n)` for the next counter value n; names already taken (by anyone)
// are skipped.
template <typename NameOf>
std::string createTempSRDF(const NameOf& name_of, const std::string& text) {
  std::string path;
  for (int attempt = 0; attempt < kMaxTempFileAttempts; ++attempt) {
    path = temp_file::tempPath(name_of(g_temp_srdf_counter.fetch_add(1)));
    if (temp_file::createExclusive(path, text)) return path;
  }
  throw std::runtime_error(
      "Failed to create a temporary SRDF file: " + std::to_string(kMaxTempFileAttempts) +
      " candidate names already exist, the last one " + path);
}

std::string packageDirOf(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return ".";
  return path.substr(0, pos + 1);
}

// Any file type counts; a missing path does not; other errors propagate.
bool pathExists(const std::string& path) { return std::filesystem::exists(path); }

// Rethrows the exception in flight with `message`, keeping its standard
// type (so ValueError stays ValueError in Python).
[[noreturn]] void rethrowWithMessage(const std::string& message) {
  try {
    throw;
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(message);
  } catch (const std::domain_error&) {
    throw std::domain_error(message);
  } catch (const std::length_error&) {
    throw std::length_error(message);
  } catch (const std::out_of_range&) {
    throw std::out_of_range(message);
  } catch (const std::logic_error&) {
    throw std::logic_error(message);
  } catch (const std::range_error&) {
    throw std::range_error(message);
  } catch (const std::overflow_error&) {
    throw std::overflow_error(message);
  } catch (const std::underflow_error&) {
    throw std::underflow_error(message);
  } catch (const std::exception&) {
    throw std::runtime_error(message);
  }
}

// The kinematic model reads a prefixed copy of the URDF from the temporary
// directory; messages about it name the user's file instead, and give link
// names as the user writes them.
std::string inUserTerms(std::string message, const std::string& urdf_path,
                        const std::string& prefix) {
  const std::string copy = temp_file::tempPath("prefixed_robot_" + processId() + "_");
  for (size_t at = message.find(copy); at != std::string::npos; at = message.find(copy, at)) {
    size_t end = at + copy.size();
    while (end < message.size() &&
           (std::isdigit(static_cast<unsigned char>(message[end])) || message[end] == '_'))
      ++end;
    if (message.compare(end, 5, ".urdf") == 0) end += 5;
    message.replace(at, end - at, urdf_path);
    at += urdf_path.size();
  }
  if (!prefix.empty()) {
    const std::string quoted = "'" + prefix + "_";
    for (size_t at = message.find(quoted); at != std::string::npos; at = message.find(quoted, at)) {
      message.erase(at + 1, prefix.size() + 1);
      ++at;
    }
  }
  return message;
}

// A repeated joint would leave the move group and one value unwritten.
void refuseRepeatedNames(const std::vector<std::string>& link_names,
                         const std::vector<std::string>& joint_names) {
  for (const auto* names : {&link_names, &joint_names}) {
    for (size_t i = 0; i < names->size(); ++i) {
      if (std::find(names->begin(), names->begin() + static_cast<std::ptrdiff_t>(i), (*names)[i]) !=
          names->begin() + static_cast<std::ptrdiff_t>(i)) {
        throw std::invalid_argument(std::string("Articulation: ") +
                                    (names == &link_names ? "link " : "joint ") + (*names)[i] +
                                    " is given more than once");
      }
    }
  }
}

// Rethrows the exception in flight from reading the models with a message
// that names the file the user gave, whatever copy was read.
[[noreturn]] void rethrowNamingURDF(const std::exception& e, const std::string& urdf_filename,
                                    const std::string& prefix) {
  const std::string urdf_lead = "URDF " + urdf_filename + ": ";
  const std::string cause = inUserTerms(e.what(), urdf_filename, prefix);
  rethrowWithMessage(cause.compare(0, urdf_lead.size(), urdf_lead) == 0 ? cause
                                                                        : urdf_lead + cause);
}

// A user SRDF that names links the robot lacks is used, with a warning: the
// reader skips those entries, which disables nothing, and SRDFs written for
// a fuller model of the robot (as the Fetch one) are common.
void warnOfUnknownLinks(const std::string& srdf_filename,
                        const std::vector<std::string>& robot_links) {
  const std::vector<std::string> unknown = srdf_check::unknownLinks(srdf_filename, robot_links);
  if (unknown.empty()) return;
  auto line = console::warning(std::cerr);
  line << "SRDF " << srdf_filename << ": " << unknown.size()
       << " references to links the robot does not have are ignored, among them: "
       << unknown.front();
  for (size_t i = 1; i < unknown.size() && i < 3; ++i) line << "; " << unknown[i];
}

// A fresh temporary SRDF holding a prefixed text, named after its hash.
std::string prefixedSRDFCopy(const std::string& text) {
  const std::string pid = processId();
  const std::string hash = std::to_string(textHash(text));
  return createTempSRDF(
      [&](uint32_t n) {
        return "prefixed_srdf_" + pid + "_" + std::to_string(n) + "_" + hash + ".srdf";
      },
      text);
}

// The SRDF the collision model reads, and whether it is to be generated
// (at the user's path, which is kept, or in a temporary file). Temporary
// files are held the moment they exist, so a constructor that throws later
// leaves none behind.
struct SRDFChoice {
  std::string path;
  bool generate = false;
  bool generate_at_user_path = false;
  std::shared_ptr<std::string> temp_file;
};

SRDFChoice chooseSRDF(const std::string& srdf_filename, const std::string& prefix, bool verbose) {
  SRDFChoice choice;
  if (srdf_filename.empty()) {
    const std::string pid = processId();
    choice.path = createTempSRDF(
        [&](uint32_t n) {
          return "robot_auto_generated_" + pid + "_" + std::to_string(n) + ".srdf";
        },
        "");
    choice.temp_file = temp_file::makeRemovingHolder(choice.path);
    choice.generate = true;
    if (verbose) console::info() << "No SRDF provided. Will generate at: " << choice.path;
  } else if (!prefix.empty() && pathExists(srdf_filename)) {
    choice.path = prefixedSRDFCopy(name_prefixing::prefixSRDF(readFile(srdf_filename), prefix));
    choice.temp_file = temp_file::makeRemovingHolder(choice.path);
    if (verbose) console::info() << "Applied prefix to user SRDF: " << choice.path;
  } else {
    choice.path = srdf_filename;
    choice.generate = !pathExists(choice.path);
    choice.generate_at_user_path = choice.generate;
  }
  return choice;
}

}  // namespace

// ---------------------------------------------------------------------------
// construction

template <typename S>
ArticulationTpl<S>::ArticulationTpl(std::string urdf_filename, std::string srdf_filename,
                                    std::string_view prefix, Vector3 gravity,
                                    const std::vector<std::string>& link_names,
                                    const std::vector<std::string>& joint_names, bool verbose)
    : prefix_(prefix), verbose_(verbose) {
  // The prefix is pasted into XML; refuse it before any file is touched.
  name_prefixing::checkPrefix(prefix_);
  refuseRepeatedNames(link_names, joint_names);

  if (prefix_.empty()) {
    try {
      pinocchio_model_ = std::make_shared<PinModel>(urdf_filename, gravity);
    } catch (const std::exception& e) {
      rethrowNamingURDF(e, urdf_filename, prefix_);
    }
  } else {
    const std::string text = readFile(urdf_filename);
    urdf_check::checkURDFText(text, urdf_filename);
    const std::string urdf = name_prefixing::prefixURDF(text, prefix_);
    try {
      pinocchio_model_ = std::make_shared<PinModel>(urdf, packageDirOf(urdf_filename), gravity,
                                                    typename PinModel::FromXMLTag{});
    } catch (const std::exception& e) {
      rethrowNamingURDF(e, urdf_filename, prefix_);
    }
  }
  // A user SRDF that is no XML is refused before any file is written.
  if (!srdf_filename.empty() && pathExists(srdf_filename)) {
    warnOfUnknownLinks(srdf_filename, toUserNames(pinocchio_model_->getLinkNames(false)));
  }

  SRDFChoice srdf = chooseSRDF(srdf_filename, prefix_, verbose_);
  if (srdf.temp_file) temp_srdf_file_ = std::move(srdf.temp_file);
  try {
    coal_model_ = std::make_shared<COALModel>(pinocchio_model_,
                                              srdf.generate ? std::string() : srdf.path, verbose_);
  } catch (const std::exception& e) {
    rethrowNamingURDF(e, urdf_filename, prefix_);
  }

  user_link_names_ =
      link_names.empty() ? toUserNames(pinocchio_model_->getLinkNames(false)) : link_names;
  user_joint_names_ =
      joint_names.empty() ? toUserNames(pinocchio_model_->getJointNames(false)) : joint_names;

  // Without an SRDF to read one is written: the adjacent links and the pairs
  // that collide at every sampled configuration. One written at the user's
  // path holds user names and stays; a prefixed robot then reads a prefixed
  // temporary copy of it.
  if (srdf.generate) {
    if (verbose_) console::info() << "SRDF not found. Generating automatically...";
    name_ = prefix_.empty() ? "robot" : prefix_;
    applyOrders();
    setQpos(current_qpos_, true);
    LinkPairs pairs = findAdjacentPairs();
    const LinkPairs sampled = findAlwaysCollidingPairs(kGeneratedSamples);
    pairs.insert(pairs.end(), sampled.begin(), sampled.end());

    if (srdf.generate_at_user_path) {
      // A file kept for later loads holds user names: loading it again, with
      // or without a prefix, then disables the same pairs.
      LinkPairs user_pairs;
      user_pairs.reserve(pairs.size());
      for (const auto& [a, b] : pairs) user_pairs.emplace_back(toUserName(a), toUserName(b));
      generateSRDF(user_pairs, srdf.path);
      // The file stays for later loads: the user learns where it went.
      std::error_code error;
      const auto shown = std::filesystem::absolute(srdf.path, error);
      console::warning(std::cerr) << "SRDF " << (error ? srdf.path : shown.string())
                                  << " did not exist: generated it there with " << pairs.size()
                                  << " disabled collision pairs; later loads read it.";
      if (!prefix_.empty()) {
        srdf.path = prefixedSRDFCopy(
            name_prefixing::prefixSRDF(srdf_generator::formatSRDF(name_, user_pairs), prefix_));
        temp_srdf_file_ = temp_file::makeRemovingHolder(srdf.path);
      }
    } else {
      temp_file::overwriteOwned(srdf.path, srdf_generator::formatSRDF(name_, pairs));
    }
    if (verbose_) {
      console::info() << "Generated SRDF with " << pairs.size() << " disabled collision pairs";
    }
  }
  coal_model_->removeCollisionPairsFromSRDF(srdf.path);

  name_ = prefix_.empty() ? coal_model_->getName() : prefix_;
  applyOrders();
  setQpos(current_qpos_, true);
}

template <typename S>
ArticulationTpl<S>::ArticulationTpl(const ArticulationTpl& other)
    : name_(other.name_),
      prefix_(other.prefix_),
      end_effectors_(other.end_effectors_),
      qpos_dim_(other.qpos_dim_),
      pinocchio_model_(std::make_shared<PinModel>(*other.pinocchio_model_)),
      coal_model_(std::make_shared<COALModel>(*other.coal_model_, pinocchio_model_)),
      temp_srdf_file_(other.temp_srdf_file_),
      user_link_names_(other.user_link_names_),
      user_joint_names_(other.user_joint_names_),
      move_group_joint_indices_(other.move_group_joint_indices_),
      gripper_joint_indices_(other.gripper_joint_indices_),
      verbose_(other.verbose_),
      base_pose_(other.base_pose_),
      current_qpos_(other.current_qpos_),
      move_group_dofs_(other.move_group_dofs_) {}

template <typename S>
std::shared_ptr<ArticulationTpl<S>> ArticulationTpl<S>::clone() const {
  return std::make_shared<ArticulationTpl>(*this);
}

template <typename S>
void ArticulationTpl<S>::applyOrders() {
  coal_model_->setName(name_);
  const std::vector<std::string> links = toPrefixedNames(user_link_names_);
  pinocchio_model_->setLinkOrder(links);
  pinocchio_model_->setJointOrder(toPrefixedNames(user_joint_names_));
  coal_model_->setLinkOrder(links);
  current_qpos_ = VectorX::Zero(pinocchio_model_->model().nv);
  setMoveGroup(user_link_names_);
  base_pose_ = Isometry3::Identity();
}

// ---------------------------------------------------------------------------
// names

template <typename S>
std::string ArticulationTpl<S>::toPrefixedName(const std::string& name) const {
  if (prefix_.empty()) return name;
  return prefix_ + "_" + name;
}

template <typename S>
std::string ArticulationTpl<S>::toUserName(const std::string& name) const {
  if (prefix_.empty()) return name;
  const size_t lead = prefix_.size() + 1;
  if (name.size() < lead || name.compare(0, prefix_.size(), prefix_) != 0 ||
      name[prefix_.size()] != '_')
    return name;
  return name.substr(lead);
}

template <typename S>
std::vector<std::string> ArticulationTpl<S>::toPrefixedNames(
    const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(toPrefixedName(name));
  return out;
}

template <typename S>
std::vector<std::string> ArticulationTpl<S>::toUserNames(
    const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(toUserName(name));
  return out;
}

template <typename S>
void ArticulationTpl<S>::setName(const std::string& name) {
  name_ = name;
  coal_model_->setName(name);
}

template <typename S>
void ArticulationTpl<S>::updateSRDF(const std::string& path) {
  coal_model_->removeCollisionPairsFromSRDF(path);
}

// ---------------------------------------------------------------------------
// generated SRDF

template <typename S>
typename ArticulationTpl<S>::LinkPairs ArticulationTpl<S>::findAdjacentPairs() {
  const auto& model = pinocchio_model_->model();
  LinkPairs pairs;
  for (const auto& frame : model.frames) {
    if (frame.type != ::pinocchio::BODY) continue;
    // Fixed joints and other non-body frames are passed through, so links
    // joined by a fixed joint are adjacent.
    size_t parent = frame.parentFrame;
    while (parent != 0 && model.frames[parent].type != ::pinocchio::BODY)
      parent = model.frames[parent].parentFrame;
    const std::string& parent_name = model.frames[parent].name;
    if (parent_name == "universe") continue;
    pairs.emplace_back(parent_name, frame.name);
  }
  return pairs;
}

template <typename S>
typename ArticulationTpl<S>::LinkPairs ArticulationTpl<S>::findAlwaysCollidingPairs(int samples) {
  srdf_generator::PairContactCounts counts(coal_model_->getCollisionLinkNames());

  std::vector<std::pair<double, double>> limits;
  for (const auto& joint : pinocchio_model_->getJointsPositionLimits(true)) {
    for (Eigen::Index r = 0; r < joint.rows(); ++r)
      limits.emplace_back(static_cast<double>(joint(r, 0)), static_cast<double>(joint(r, 1)));
  }

  // Each sample asks only whether each checked pair touches. A pair is
  // settled once it has touched in some sample and been free in more samples
  // than an always-colliding pair may be: it is then neither always nor
  // never colliding whatever the rest show, so it is not tested again. A
  // pair whose links stand to each other as in its last test (links joined
  // by fixed joints, or moved only by joints off the chain between them)
  // keeps the answer of that test.
  const auto& names = coal_model_->getCollisionLinkNames();
  const auto& objects = coal_model_->getCollisionObjects();
  std::vector<srdf_generator::SampledBody> bodies;
  for (const auto& object : objects) bodies.push_back(srdf_generator::sampledBody(*object));
  struct OpenPair {
    size_t i, j;
    int touches = 0, misses = 0;
    bool tested = false, touched = false;
    Eigen::Matrix4d relative = Eigen::Matrix4d::Zero();  // of the last test
  };
  std::vector<OpenPair> open;
  for (const auto& [i, j] : coal_model_->getCollisionPairs()) open.push_back({i, j});
  const int allowed_misses = samples - srdf_generator::alwaysCollidingThreshold(samples);
  const ::coal::CollisionRequest request;

  std::mt19937 generator(srdf_generator::kSampleSeed);
  Eigen::VectorXd q;
  for (int s = 0; s < samples; ++s) {
    srdf_generator::sampleConfiguration(generator, s, limits, q);
    setQpos(q.cast<S>(), true);
    for (auto& pair : open) {
      if (pair.touches > 0 && pair.misses > allowed_misses) continue;
      const Eigen::Matrix4d relative = (objects[pair.i]->pose.inverse() * objects[pair.j]->pose)
                                           .matrix()
                                           .template cast<double>();
      if (!pair.tested || !relative.isApprox(pair.relative, kSameStandingTolerance)) {
        pair.touched = srdf_generator::touches(bodies[pair.i], bodies[pair.j], request);
        pair.tested = true;
        pair.relative = relative;
      }
      if (pair.touched) {
        ++pair.touches;
        counts.add(names[pair.i], names[pair.j]);
      } else {
        ++pair.misses;
      }
    }
  }
  return counts.classify(samples, verbose_);
}

template <typename S>
void ArticulationTpl<S>::generateSRDF(const LinkPairs& pairs, const std::string& path) {
  temp_file::writeTruncating(path, srdf_generator::formatSRDF(name_, pairs),
                             "Failed to open SRDF file for writing: ");
}

// ---------------------------------------------------------------------------
// move group and grippers

template <typename S>
void ArticulationTpl<S>::setMoveGroup(const std::vector<std::string>& end_effectors) {
  std::vector<size_t> indices;
  for (const auto& link : end_effectors) {
    if (std::find(user_link_names_.begin(), user_link_names_.end(), link) ==
        user_link_names_.end()) {
      throw std::runtime_error("setMoveGroup: end effector '" + link +
                               "' is not a link of articulation '" + name_ + "'.");
    }
    const auto chain = pinocchio_model_->getChainJointIndex(toPrefixedName(link));
    indices.insert(indices.end(), chain.begin(), chain.end());
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

  std::vector<std::pair<size_t, size_t>> dofs;
  size_t dim = 0;
  for (const size_t idx : indices) {
    const size_t nv = pinocchio_model_->getJointDim(idx, true);
    if (nv > 0) dofs.emplace_back(pinocchio_model_->getJointId(idx, true), nv);
    dim += nv;
  }

  end_effectors_ = end_effectors;
  move_group_joint_indices_ = std::move(indices);
  move_group_dofs_ = std::move(dofs);
  qpos_dim_ = dim;

  if (verbose_) {
    auto line = console::info();
    for (const size_t idx : move_group_joint_indices_) line << user_joint_names_[idx] << " ";
  }
}

template <typename S>
void ArticulationTpl<S>::setMoveGroup(const std::string& end_effector) {
  setMoveGroup(std::vector<std::string>{end_effector});
}

template <typename S>
std::vector<std::string> ArticulationTpl<S>::getMoveGroupJointNames() const {
  std::vector<std::string> names;
  names.reserve(move_group_joint_indices_.size());
  for (const size_t idx : move_group_joint_indices_) names.push_back(user_joint_names_[idx]);
  return names;
}

template <typename S>
std::vector<std::string> ArticulationTpl<S>::getMoveGroupJointTypes() const {
  std::vector<std::string> types;
  types.reserve(move_group_joint_indices_.size());
  for (const size_t idx : move_group_joint_indices_)
    types.push_back(pinocchio_model_->getJointType(idx, true));
  return types;
}

template <typename S>
std::vector<S> ArticulationTpl<S>::getMoveGroupVelocityLimits() const {
  std::vector<S> limits;
  limits.reserve(move_group_joint_indices_.size());
  for (const size_t idx : move_group_joint_indices_) {
    const VectorX v = pinocchio_model_->getJointVelocityLimits(idx, true);
    limits.push_back(v.size() > 0 ? v[0] : std::numeric_limits<S>::infinity());
  }
  return limits;
}

template <typename S>
std::vector<bool> ArticulationTpl<S>::getMoveGroupAngleMask() const {
  std::vector<bool> mask;
  mask.reserve(move_group_joint_indices_.size());
  for (const size_t idx : move_group_joint_indices_)
    mask.push_back(!utils::isPrismaticJointType(pinocchio_model_->getJointType(idx, true)));
  return mask;
}

namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

template <typename S>
void ArticulationTpl<S>::setGripperJoints(const std::vector<std::string>& names) {
  const auto in_move_group = [&](size_t idx) {
    return std::binary_search(move_group_joint_indices_.begin(), move_group_joint_indices_.end(),
                              idx);
  };

  // Every name is checked before anything changes.
  std::vector<size_t> indices;
  if (names.empty()) {
    for (size_t i = 0; i < user_joint_names_.size(); ++i)
      if (!in_move_group(i)) indices.push_back(i);
  } else {
    for (const auto& name : names) {
      const auto it = std::find(user_joint_names_.begin(), user_joint_names_.end(), name);
      if (it == user_joint_names_.end()) {
        throw std::runtime_error("Gripper joint '" + name +
                                 "' is not an actuated joint of articulation '" + name_ + "'.");
      }
      const auto idx = static_cast<size_t>(it - user_joint_names_.begin());
      if (in_move_group(idx)) {
        throw std::runtime_error("Gripper joint '" + name + "' is already a move-group joint of '" +
                                 name_ + "'.");
      }
      indices.push_back(idx);
    }
  }
  gripper_joint_indices_ = std::move(indices);

  if (!names.empty()) {
    std::vector<std::string> frozen;
    for (size_t i = 0; i < user_joint_names_.size(); ++i) {
      if (in_move_group(i)) continue;
      if (std::find(gripper_joint_indices_.begin(), gripper_joint_indices_.end(), i) !=
          gripper_joint_indices_.end())
        continue;
      frozen.push_back(user_joint_names_[i]);
    }
    if (!frozen.empty()) {
      console::warning()
          << "Warning: articulation '" << name_ << "' has " << frozen.size()
          << " non-move-group joint(s) not covered by move_group or gripper_joint_names: ["
          << joinNames(frozen) << "]. These will stay frozen at their current value.";
    }
  }
  if (gripper_joint_indices_.size() > 2) {
    console::warning()
        << "Warning: articulation '" << name_ << "' has " << gripper_joint_indices_.size()
        << " gripper joint(s): [" << joinNames(getGripperJointNames())
        << "]. Double-check these are all intended to be gripper joints (most grippers are "
           "2-finger parallel-jaw).";
  }
}

template <typename S>
std::vector<std::string> ArticulationTpl<S>::getGripperJointNames() const {
  std::vector<std::string> names;
  names.reserve(gripper_joint_indices_.size());
  for (const size_t idx : gripper_joint_indices_) names.push_back(user_joint_names_[idx]);
  return names;
}

template <typename S>
void ArticulationTpl<S>::setGripperQpos(const VectorX& values) {
  if (static_cast<size_t>(values.size()) != gripper_joint_indices_.size()) {
    throw std::runtime_error(
        "Length of provided gripper_qpos " + std::to_string(values.size()) +
        " =/= number of gripper joints: " + std::to_string(gripper_joint_indices_.size()) +
        " for articulation '" + name_ + "'.");
  }
  // A finger far beyond its limits is a link far out of the scene, whose
  // bounding box the broad phase cannot hold.
  for (size_t k = 0; k < gripper_joint_indices_.size(); ++k) {
    const size_t joint = gripper_joint_indices_[k];
    const double v = static_cast<double>(values[static_cast<Eigen::Index>(k)]);
    if (utils::isContinuousJointType(pinocchio_model_->getJointType(joint, true))) continue;
    const auto limits = pinocchio_model_->getJointPositionLimits(joint, true);
    if (limits.rows() != 1 || !std::isfinite(v)) continue;  // setQpos refuses what is not finite
    const double lower = static_cast<double>(limits(0, 0));
    const double upper = static_cast<double>(limits(0, 1));
    if (v >= lower - kGripperLimitTolerance && v <= upper + kGripperLimitTolerance) continue;
    std::ostringstream message;
    message << "setGripperQpos: the value " << v << " of gripper joint '"
            << user_joint_names_[joint] << "' of articulation '" << name_ << "' is not in ["
            << lower << ", " << upper << "].";
    throw std::runtime_error(message.str());
  }
  VectorX q = current_qpos_;
  for (size_t k = 0; k < gripper_joint_indices_.size(); ++k) {
    const size_t offset = pinocchio_model_->getJointId(gripper_joint_indices_[k], true);
    q[static_cast<Eigen::Index>(offset)] = values[static_cast<Eigen::Index>(k)];
  }
  setQpos(q, true);
}

// ---------------------------------------------------------------------------
// joint values and poses

template <typename S>
void ArticulationTpl<S>::setQpos(const VectorX& q, bool full) {
  // NaN or inf poses every link at NaN: every check then collides and every
  // distance is 0.
  if (!q.allFinite()) {
    std::ostringstream values;
    values << q.transpose();
    throw std::invalid_argument("setQpos: joint values of articulation " + name_ +
                                " must be finite, got [" + values.str() + "]");
  }
  if (full) {
    if (q.size() != current_qpos_.size()) {
      throw std::runtime_error(
          "Length of provided qpos " + std::to_string(q.size()) +
          " =/= dimension of full qpos: " + std::to_string(current_qpos_.size()));
    }
    current_qpos_ = q;
  } else {
    if (static_cast<size_t>(q.size()) != qpos_dim_) {
      throw std::runtime_error("Length of provided qpos " + std::to_string(q.size()) +
                               " =/= dimension of move_group qpos: " + std::to_string(qpos_dim_));
    }
    Eigen::Index k = 0;
    for (const auto& [offset, nv] : move_group_dofs_) {
      const auto n = static_cast<Eigen::Index>(nv);
      current_qpos_.segment(static_cast<Eigen::Index>(offset), n) = q.segment(k, n);
      k += n;
    }
  }
  pinocchio_model_->computeForwardKinematics(current_qpos_);
  if (verbose_) console::info() << "current_qpos " << current_qpos_;
  updateCollisionObjects();
}

template <typename S>
void ArticulationTpl<S>::updateCollisionObjects() {
  // Only links with collision geometry have objects to move.
  link_poses_.resize(user_link_names_.size(), Isometry3::Identity());
  for (const size_t i : coal_model_->getCollisionLinkUserIndices()) {
    link_poses_[i] = base_pose_ * pinocchio_model_->getLinkPose(i);
  }
  coal_model_->updateCollisionObjects(link_poses_);
}

template <typename S>
void ArticulationTpl<S>::setBasePose(const Pose<S>& pose) {
  base_pose_ = pose.toIsometry();
  setQpos(current_qpos_, true);
}

template <typename S>
typename ArticulationTpl<S>::Isometry3 ArticulationTpl<S>::getCurrEEPose() const {
  if (end_effectors_.empty()) {
    throw std::runtime_error("getCurrEEPose: articulation '" + name_ +
                             "' has no end effector; call setMoveGroup first.");
  }
  const int index = pinocchio_model_->getLinkIndex(toPrefixedName(end_effectors_.front()), true);
  if (index < 0) {
    throw std::runtime_error("getCurrEEPose: end effector '" + end_effectors_.front() +
                             "' is not a user link of articulation '" + name_ + "'.");
  }
  return base_pose_ * pinocchio_model_->getLinkPose(static_cast<size_t>(index));
}

template class ArticulationTpl<double>;

}  // namespace qel
