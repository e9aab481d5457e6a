/*
 * Translates between a caller's own order of links and joints and pinocchio's numbering.
 * setJointOrder and setLinkOrder build the index maps; the lookups and joint-vector conversions
 * read them, so an order has to be set before a call in user terms. User vectors hold one value
 * per degree of freedom (nv), while pinocchio configurations hold nq values, where a continuous
 * joint takes two entries, cosine and sine.
 */
#include "kinematics/pin_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "pinocchio/multibody.hpp"

// Loading and copying (pin_model_load.cpp), kinematic queries
// (pin_model_kinematics.cpp) and inverse kinematics (pin_model_ik.cpp) are
// units of their own, each with the pinocchio headers it calls.

namespace qel {
namespace pin {

namespace {

// Reported for a continuous joint in place of the model's own limits, which belong to its cosine
// and sine entries and not to an angle.
constexpr double kContinuousLimit = 3.14159265359;

// Each name may stand once in a user order.
void refuseDuplicateNames(const char* operation, const char* what,
                          const std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    if (!seen.insert(name).second) {
      throw std::invalid_argument(std::string(operation) + ": " + what + " " + name +
                                  " is listed more than once");
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// orders

template <typename S>
void PinModelTpl<S>::setLinkOrder(const std::vector<std::string>& names) {
  // Checked before any member is assigned, so a repeated name leaves the old order untouched.
  refuseDuplicateNames("setLinkOrder", "link", names);
  user_link_names_ = names;
  link_index_user2pinocchio_.resize(static_cast<Eigen::Index>(names.size()));
  // Sized by all frames, not just the bodies, because frame ids index it. -1 marks a frame without
  // a user index, and getLinkIndex passes that value on to its caller.
  link_index_pinocchio2user_ = Eigen::VectorXi::Constant(model_->nframes, -1);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!model_->existFrame(names[i], ::pinocchio::BODY))
      throw std::invalid_argument(names[i] + " is a invalid names in setLinkOrder");
    // A URDF link and joint may share a name and both become frames, so the lookup has to ask for
    // the BODY type.
    const auto fid = model_->getFrameId(names[i], ::pinocchio::BODY);
    link_index_user2pinocchio_[static_cast<Eigen::Index>(i)] = static_cast<int>(fid);
    link_index_pinocchio2user_[static_cast<Eigen::Index>(fid)] = static_cast<int>(i);
  }
}

template <typename S>
void PinModelTpl<S>::setJointOrder(const std::vector<std::string>& names) {
  // A repeated joint passes the total-dimension check when it stands in for
  // one of the same size, which then never gets a value.
  refuseDuplicateNames("setJointOrder", "joint", names);
  user_joint_names_ = names;
  const auto n = static_cast<Eigen::Index>(names.size());
  joint_v_offset_user_.resize(n);
  joint_nv_user_.resize(n);
  joint_nq_user_.resize(n);
  joint_index_user2pinocchio_.resize(n);
  joint_index_pinocchio2user_ = Eigen::VectorXi::Constant(model_->njoints, -1);
  // Entry i is the pinocchio velocity index behind user value i.
  v_map_user2pinocchio_.resize(model_->nv);

  int c = 0;
  for (Eigen::Index j = 0; j < n; ++j) {
    const std::string& name = names[static_cast<size_t>(j)];
    const auto it = std::find(model_->names.begin(), model_->names.end(), name);
    if (it == model_->names.end())
      throw std::invalid_argument(name + " is either an invalid or unsupported joint in your URDF");
    const int id = static_cast<int>(it - model_->names.begin());
    const int nv = model_->nvs[static_cast<size_t>(id)];
    if (c + nv > model_->nv) throw std::runtime_error("setJointOrder failed");
    // c is the number of user values placed so far, hence this joint's offset. For the order [B,
    // A] with one degree of freedom each, B at idx_v 1 and A at 0, the offsets become [0, 1] and
    // the velocity map [1, 0].
    joint_v_offset_user_[j] = c;
    joint_nv_user_[j] = nv;
    joint_nq_user_[j] = model_->nqs[static_cast<size_t>(id)];
    joint_index_user2pinocchio_[j] = id;
    joint_index_pinocchio2user_[id] = static_cast<int>(j);
    const int idx_v = model_->idx_vs[static_cast<size_t>(id)];
    for (int k = 0; k < nv; ++k) v_map_user2pinocchio_[c + k] = idx_v + k;
    c += nv;
  }
  // Joints without a degree of freedom may be left out of the order, but the moving ones may not:
  // with duplicates refused, the sum reaches nv only when none of them is missing.
  if (c != model_->nv) throw std::runtime_error("setJointOrder failed");
  // A permutation needs each index from 0 to nv - 1 exactly once, which the checks above ensure.
  // computeLinkJacobian multiplies by it to bring columns into user order.
  v_permutation_user_.indices() = v_map_user2pinocchio_;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getLinkNames(bool user) const {
  if (user) return user_link_names_;
  std::vector<std::string> names;
  for (const auto& f : model_->frames)
    if (f.type == ::pinocchio::BODY) names.push_back(f.name);
  return names;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getJointNames(bool user) const {
  if (user) return user_joint_names_;
  // Entry 0 is pinocchio's root joint and no joint of the robot, so name i of the result has
  // pinocchio id i + 1.
  return std::vector<std::string>(model_->names.begin() + 1, model_->names.end());
}

// ---------------------------------------------------------------------------
// lookups

template <typename S>
size_t PinModelTpl<S>::pinJointIndex(size_t index, bool user) const {
  return user ? static_cast<size_t>(joint_index_user2pinocchio_[static_cast<Eigen::Index>(index)])
              : index;
}

template <typename S>
int PinModelTpl<S>::getJointIndex(const std::string& name, bool user) const {
  const auto it = std::find(model_->names.begin(), model_->names.end(), name);
  if (it == model_->names.end())
    throw std::runtime_error("Joint '" + name + "' not found in the model");
  const int id = static_cast<int>(it - model_->names.begin());
  // Gives -1 for a joint that is in the model but not in the user order.
  return user ? joint_index_pinocchio2user_[id] : id;
}

template <typename S>
int PinModelTpl<S>::getLinkIndex(const std::string& name, bool user) const {
  if (!model_->existFrame(name, ::pinocchio::BODY))
    throw std::runtime_error("Link '" + name + "' not found in the model");
  const int fid = static_cast<int>(model_->getFrameId(name, ::pinocchio::BODY));
  return user ? link_index_pinocchio2user_[fid] : fid;
}

// Returns where the joint's values start in a vector of degrees of freedom, not a joint number:
// the running offset in user order, or pinocchio's idx_v.
template <typename S>
size_t PinModelTpl<S>::getJointId(size_t index, bool user) const {
  if (user) return static_cast<size_t>(joint_v_offset_user_[static_cast<Eigen::Index>(index)]);
  return static_cast<size_t>(model_->idx_vs[index]);
}

template <typename S>
std::string PinModelTpl<S>::getJointName(size_t index, bool user) const {
  return user ? user_joint_names_[index] : model_->names[index];
}

template <typename S>
std::string PinModelTpl<S>::getLinkName(const size_t& index, bool user) const {
  if (user) return user_link_names_[index];
  // With user false, index counts the BODY frames alone, unlike the frame id that getLinkIndex
  // returns. For frames [joint, body, body], index 1 gives the third frame.
  size_t k = 0;
  for (const auto& f : model_->frames) {
    if (f.type != ::pinocchio::BODY) continue;
    if (k++ == index) return f.name;
  }
  throw std::runtime_error("getLinkName: no link with index " + std::to_string(index));
}

template <typename S>
std::string PinModelTpl<S>::getJointType(size_t index, bool user) const {
  return model_->joints[pinJointIndex(index, user)].shortname();
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getJointTypes(bool user) const {
  std::vector<std::string> types;
  // Pinocchio order includes the root joint here, so the list is one longer than
  // getJointNames(false).
  const size_t n = user ? user_joint_names_.size() : static_cast<size_t>(model_->njoints);
  types.reserve(n);
  for (size_t i = 0; i < n; ++i) types.push_back(getJointType(i, user));
  return types;
}

template <typename S>
size_t PinModelTpl<S>::getJointDim(size_t index, bool user) const {
  return static_cast<size_t>(model_->nvs[pinJointIndex(index, user)]);
}

template <typename S>
Eigen::VectorXi PinModelTpl<S>::getJointDims(bool user) const {
  if (user) return joint_nv_user_;
  // The map only views the model's array; the return type turns it into a copy that the caller
  // owns.
  return Eigen::Map<const Eigen::VectorXi>(model_->nvs.data(),
                                           static_cast<Eigen::Index>(model_->nvs.size()));
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::getJointPositionLimits(size_t index,
                                                                        bool user) const {
  const size_t id = pinJointIndex(index, user);
  // getJointsPositionLimits calls this for one joint after another, so a single joint with another
  // dimension makes the whole list throw.
  if (model_->nvs[id] != 1) throw std::runtime_error("Only support joint with dim 1 but joint");
  const std::string type = model_->joints[id].shortname();
  if (utils::isContinuousJointType(type)) {
    MatrixX limits(1, 2);
    limits << -kContinuousLimit, kContinuousLimit;
    return limits;
  }
  // Pinocchio's short names look like JointModelRX or JointModelPZ, so cutting the prefix leaves
  // RX or PZ. The min keeps substr in range for a name shorter than the prefix.
  const std::string kind = type.substr(std::min(type.size(), std::string("JointModel").size()));
  // Takes prismatic and bounded revolute kinds by their first letters: PZ and RX pass, while RUBX
  // is turned away by its U.
  if (!kind.empty() &&
      (kind[0] == 'P' || (kind[0] == 'R' && (kind.size() < 2 || kind[1] != 'U')))) {
    const int nq = model_->nqs[id];
    const int idx = model_->idx_qs[id];
    MatrixX limits(nq, 2);
    for (int r = 0; r < nq; ++r) {
      limits(r, 0) = model_->lowerPositionLimit[idx + r];
      limits(r, 1) = model_->upperPositionLimit[idx + r];
    }
    return limits;
  }
  // A kind that matches neither test gets an empty matrix instead of an error, so callers have to
  // check the size.
  return MatrixX(0, 0);
}

template <typename S>
std::vector<typename PinModelTpl<S>::MatrixX> PinModelTpl<S>::getJointsPositionLimits(
    bool user) const {
  std::vector<MatrixX> limits;
  if (user) {
    for (size_t i = 0; i < user_joint_names_.size(); ++i)
      limits.push_back(getJointPositionLimits(i, true));
  } else {
    // Pinocchio order without the root joint, which has no degree of freedom.
    for (size_t i = 1; i < static_cast<size_t>(model_->njoints); ++i)
      limits.push_back(getJointPositionLimits(i, false));
  }
  return limits;
}

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::getJointVelocityLimits(size_t index,
                                                                        bool user) const {
  const size_t id = pinJointIndex(index, user);
  // Velocity limits are indexed by idx_v, not idx_q; the two drift apart after a continuous joint,
  // which has two configuration entries but one degree of freedom.
  return model_->upperVelocityLimit.segment(model_->idx_vs[id], model_->nvs[id]);
}

template <typename S>
std::vector<typename PinModelTpl<S>::VectorX> PinModelTpl<S>::getJointVelocityLimits(
    bool user) const {
  std::vector<VectorX> limits;
  const size_t n = user ? user_joint_names_.size() : static_cast<size_t>(model_->njoints);
  for (size_t i = 0; i < n; ++i) limits.push_back(getJointVelocityLimits(i, user));
  return limits;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getChainJointName(const std::string& link) const {
  std::vector<std::string> names;
  for (size_t idx : getChainJointIndex(link)) names.push_back(user_joint_names_[idx]);
  return names;
}

// Lists the joints that move the link, from the root outwards, by reading the support list of the
// joint that carries its frame. An unknown link gives an empty list, not an error.
template <typename S>
std::vector<size_t> PinModelTpl<S>::getChainJointIndex(const std::string& link) const {
  std::vector<size_t> indices;
  if (!model_->existFrame(link)) return indices;
  const auto joint = model_->frames[model_->getFrameId(link)].parentJoint;
  for (const auto id : model_->supports[joint]) {
    // Joints outside the user order, commonly pinocchio's root joint, have -1 here and drop out.
    const int user = joint_index_pinocchio2user_[static_cast<Eigen::Index>(id)];
    if (user >= 0) indices.push_back(static_cast<size_t>(user));
  }
  return indices;
}

// ---------------------------------------------------------------------------
// joint-vector conversions

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::qposUser2Pinocchio(const VectorX& q_user) const {
  VectorX q_pin(model_->nq);
  user2Pinocchio(q_user, q_pin);
  return q_pin;
}

// Walks the joints in user order while c counts the user values consumed, and writes each joint at
// its own idx_q, so the input need not follow pinocchio's order.
template <typename S>
void PinModelTpl<S>::user2Pinocchio(const VectorX& q_user, VectorX& q_pin) const {
  const Eigen::Index n_user = q_user.size();
  Eigen::Index c = 0;
  bool short_input = false;
  for (Eigen::Index j = 0; j < joint_nq_user_.size(); ++j) {
    const int nq = joint_nq_user_[j];
    const int nv = joint_nv_user_[j];
    const int idx = model_->idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
    if (nq == 0) continue;
    // Two entries with one degree of freedom mean an angle stored as cosine and sine. Planar and
    // free joints have no such single-value form and are refused.
    if (nq != 1 && !(nq == 2 && nv == 1))
      throw std::runtime_error(
          "Unsupported joint in computation. Currently support: fixed, revolute, prismatic");
    if (idx + nq > model_->nq) throw std::runtime_error("posS2P out of bound");
    // Keep counting so the size error reports the full user dimension.
    if (c + nv > n_user) short_input = true;
    if (!short_input) {
      if (nq == 1) {
        q_pin[idx] = q_user[c];
      } else {
        // An angle of pi/2 is stored as (0, 1).
        q_pin[idx] = std::cos(q_user[c]);
        q_pin[idx + 1] = std::sin(q_user[c]);
      }
    }
    c += nv;
  }
  // With 6 degrees of freedom, 5 values set the flag at the last joint, and 7 leave c at 6, short
  // of n_user.
  if (short_input || c != n_user)
    throw std::runtime_error("Qpos user2pinocchio failed" + std::to_string(c) + " " +
                             std::to_string(n_user));
}

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::qposPinocchio2User(const VectorX& q_pin) const {
  if (q_pin.size() != model_->nq)
    throw std::runtime_error("Qpos pinocchio2user failed: expected a configuration of size " +
                             std::to_string(model_->nq) + ", got " + std::to_string(q_pin.size()));
  VectorX q_user(model_->nv);
  Eigen::Index c = 0;
  for (Eigen::Index j = 0; j < joint_nq_user_.size(); ++j) {
    const int nq = joint_nq_user_[j];
    const int nv = joint_nv_user_[j];
    const int idx = model_->idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
    if (nq == 0) continue;
    if (nq != 1 && !(nq == 2 && nv == 1))
      throw std::runtime_error(
          "Unsupported joint in computation. Currently support: fixed, revolute, prismatic");
    if (c >= model_->nv) throw std::runtime_error("posP2S out of bound");
    // atan2 gives an angle within [-pi, pi], so full turns are lost on a round trip: 1.5 pi is
    // stored as (0, -1) and comes back as -pi/2.
    q_user[c] = nq == 1 ? q_pin[idx] : std::atan2(q_pin[idx + 1], q_pin[idx]);
    c += nv;
  }
  // A joint order that covers fewer than nv values would leave the tail of q_user unset.
  if (c != model_->nv) throw std::runtime_error("Qpos pinocchio2user failed");
  return q_user;
}

// The member bodies stand in source files and not in the header, which declares this instantiation
// extern, so the code other units link against has to be produced here.
template class PinModelTpl<double>;

}  // namespace pin
}  // namespace qel
