#include "kinematics/pin_model.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <Eigen/Cholesky>

#include <coal/mesh_loader/loader.h>

#include "pinocchio/algorithm/frames.hpp"
#include "pinocchio/algorithm/jacobian.hpp"
#include "pinocchio/algorithm/joint-configuration.hpp"
#include "pinocchio/algorithm/kinematics.hpp"
#include "pinocchio/parsers/srdf.hpp"
#include "pinocchio/parsers/urdf.hpp"

#include "collision/coal_utils.h"
#include "common/temp_file.h"
#include "kinematics/urdf_check.h"

namespace qel {
namespace pin {

namespace {

// Numbers the temporary URDF files of this process.
std::atomic<unsigned> g_temp_urdf_counter{0};

// Bounds within this distance of +-kWrapAngle make a joint wrap around
// instead of being clamped.
constexpr double kWrapAngle = 3.1415926;
constexpr double kWrapTolerance = 1e-3;
constexpr double kContinuousLimit = 3.14159265359;
constexpr int kMaxTempFileAttempts = 64;

// Creates the file exclusively (never reusing or following an existing
// entry, the next counter value on a clash), writes the text and returns the
// path. On failure nothing is left behind and the error names the path.
std::string writeTempUrdf(const std::string& text) {
  const std::string suffix = "_" + std::to_string(std::hash<std::string>{}(text)) + ".urdf";
  const std::string stem = "prefixed_robot_" + std::to_string(static_cast<long>(::getpid())) + "_";
  std::string path;
  for (int attempt = 0; attempt < kMaxTempFileAttempts; ++attempt) {
    path = temp_file::tempPath(stem + std::to_string(g_temp_urdf_counter.fetch_add(1)) + suffix);
    try {
      if (temp_file::createExclusive(path, text)) return path;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("PinModel: cannot write temporary URDF file '" + path +
                               "': " + e.what());
    }
  }
  throw std::runtime_error("PinModel: cannot create temporary URDF file '" + path + "' after " +
                           std::to_string(kMaxTempFileAttempts) +
                           " attempts: every candidate name already exists");
}

std::string packageDirOf(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return ".";
  return path.substr(0, pos + 1);
}

// The bound step of the bounded solver on one joint value. A range of about
// (-pi, pi) re-enters at the other end, but never at a value outside the
// joint's own bounds; everything else is clamped.
inline double applyBounds(double v, double lo, double hi) {
  if (v < lo)
    v = (std::abs(lo + kWrapAngle) < kWrapTolerance && kWrapAngle <= hi) ? kWrapAngle : lo;
  if (v > hi)
    v = (std::abs(hi - kWrapAngle) < kWrapTolerance && -kWrapAngle >= lo) ? -kWrapAngle : hi;
  return v;
}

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

// Link meshes go through the system's own mesh reader, which refuses meshes
// that cannot collide (non-finite vertices, no faces); pinocchio does not
// tell the reader whose mesh it reads, so a refusal is given the links here.
class LinkMeshLoader : public ::coal::MeshLoader {
 public:
  explicit LinkMeshLoader(std::vector<urdf_check::CollisionMesh> meshes)
      : meshes_(std::move(meshes)) {}

  ::coal::BVHModelPtr_t load(const std::string& filename, const ::coal::Vec3s& scale) override {
    try {
      return collision_detection::coal::loadMeshAsBVH<double>(filename, scale.cast<double>());
    } catch (const std::invalid_argument& e) {
      const std::string links = urdf_check::linksOfMesh(meshes_, filename);
      if (links.empty()) throw;
      throw std::invalid_argument("Collision mesh of link " + links + ": " + e.what());
    }
  }

 private:
  std::vector<urdf_check::CollisionMesh> meshes_;
};

}  // namespace

// ---------------------------------------------------------------------------
// construction

template <typename S>
PinModelTpl<S>::PinModelTpl(const std::string& urdf_filename, const Vector3& gravity)
    : urdf_filename_(urdf_filename), package_dir_(packageDirOf(urdf_filename)) {
  // An unreadable file is left to pinocchio, which reports it.
  std::ifstream in(urdf_filename, std::ios::binary);
  std::vector<urdf_check::CollisionMesh> meshes;
  if (in.is_open()) {
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.bad()) meshes = urdf_check::checkURDFText(text.str(), urdf_filename);
  }
  load(gravity, std::move(meshes));
}

template <typename S>
PinModelTpl<S>::PinModelTpl(const std::string& urdf_xml, const std::string& package_dir,
                            const Vector3& gravity, FromXMLTag)
    : package_dir_(package_dir) {
  auto meshes = urdf_check::checkURDFText(urdf_xml, "text");
  // The holder is a member, so the file also goes when load() throws.
  temp_urdf_file_ = temp_file::makeRemovingHolder(writeTempUrdf(urdf_xml));
  urdf_filename_ = *temp_urdf_file_;
  load(gravity, std::move(meshes));
}

template <typename S>
PinModelTpl<S>::PinModelTpl(const PinModelTpl& other) = default;

template <typename S>
PinModelTpl<S>& PinModelTpl<S>::operator=(const PinModelTpl& other) = default;

template <typename S>
PinModelTpl<S>::~PinModelTpl() = default;

template <typename S>
void PinModelTpl<S>::load(const Vector3& gravity, std::vector<urdf_check::CollisionMesh> meshes) {
  ::pinocchio::urdf::buildModel(urdf_filename_, model_);
  model_.gravity.linear(gravity);
  model_.gravity.angular().setZero();
  data_ = Data(model_);

  ::pinocchio::urdf::buildGeom(model_, urdf_filename_, ::pinocchio::COLLISION, geom_model_,
                               std::vector<std::string>{package_dir_},
                               std::make_shared<LinkMeshLoader>(std::move(meshes)));
  geom_model_.addAllCollisionPairs();
  geom_data_ = GeometryData(geom_model_);

  setLinkOrder(getLinkNames(false));
  setJointOrder(getJointNames(false));
}

// ---------------------------------------------------------------------------
// orders

template <typename S>
void PinModelTpl<S>::setLinkOrder(const std::vector<std::string>& names) {
  refuseDuplicateNames("setLinkOrder", "link", names);
  user_link_names_ = names;
  link_index_user2pinocchio_.resize(static_cast<Eigen::Index>(names.size()));
  link_index_pinocchio2user_ = Eigen::VectorXi::Constant(model_.nframes, -1);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!model_.existFrame(names[i], ::pinocchio::BODY))
      throw std::invalid_argument(names[i] + " is a invalid names in setLinkOrder");
    const auto fid = model_.getFrameId(names[i], ::pinocchio::BODY);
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
  joint_index_pinocchio2user_ = Eigen::VectorXi::Constant(model_.njoints, -1);
  v_map_user2pinocchio_.resize(model_.nv);

  int c = 0;
  for (Eigen::Index j = 0; j < n; ++j) {
    const std::string& name = names[static_cast<size_t>(j)];
    const auto it = std::find(model_.names.begin(), model_.names.end(), name);
    if (it == model_.names.end())
      throw std::invalid_argument(name + " is either an invalid or unsupported joint in your URDF");
    const int id = static_cast<int>(it - model_.names.begin());
    const int nv = model_.nvs[static_cast<size_t>(id)];
    if (c + nv > model_.nv) throw std::runtime_error("setJointOrder failed");
    joint_v_offset_user_[j] = c;
    joint_nv_user_[j] = nv;
    joint_nq_user_[j] = model_.nqs[static_cast<size_t>(id)];
    joint_index_user2pinocchio_[j] = id;
    joint_index_pinocchio2user_[id] = static_cast<int>(j);
    const int idx_v = model_.idx_vs[static_cast<size_t>(id)];
    for (int k = 0; k < nv; ++k) v_map_user2pinocchio_[c + k] = idx_v + k;
    c += nv;
  }
  if (c != model_.nv) throw std::runtime_error("setJointOrder failed");
  v_permutation_user_.indices() = v_map_user2pinocchio_;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getLinkNames(bool user) const {
  if (user) return user_link_names_;
  std::vector<std::string> names;
  for (const auto& f : model_.frames)
    if (f.type == ::pinocchio::BODY) names.push_back(f.name);
  return names;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getJointNames(bool user) const {
  if (user) return user_joint_names_;
  return std::vector<std::string>(model_.names.begin() + 1, model_.names.end());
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
  const auto it = std::find(model_.names.begin(), model_.names.end(), name);
  if (it == model_.names.end())
    throw std::runtime_error("Joint '" + name + "' not found in the model");
  const int id = static_cast<int>(it - model_.names.begin());
  return user ? joint_index_pinocchio2user_[id] : id;
}

template <typename S>
int PinModelTpl<S>::getLinkIndex(const std::string& name, bool user) const {
  if (!model_.existFrame(name, ::pinocchio::BODY))
    throw std::runtime_error("Link '" + name + "' not found in the model");
  const int fid = static_cast<int>(model_.getFrameId(name, ::pinocchio::BODY));
  return user ? link_index_pinocchio2user_[fid] : fid;
}

template <typename S>
size_t PinModelTpl<S>::getJointId(size_t index, bool user) const {
  if (user) return static_cast<size_t>(joint_v_offset_user_[static_cast<Eigen::Index>(index)]);
  return static_cast<size_t>(model_.idx_vs[index]);
}

template <typename S>
std::string PinModelTpl<S>::getJointName(size_t index, bool user) const {
  return user ? user_joint_names_[index] : model_.names[index];
}

template <typename S>
std::string PinModelTpl<S>::getLinkName(const size_t& index, bool user) const {
  if (user) return user_link_names_[index];
  size_t k = 0;
  for (const auto& f : model_.frames) {
    if (f.type != ::pinocchio::BODY) continue;
    if (k++ == index) return f.name;
  }
  throw std::runtime_error("getLinkName: no link with index " + std::to_string(index));
}

template <typename S>
std::string PinModelTpl<S>::getJointType(size_t index, bool user) const {
  return model_.joints[pinJointIndex(index, user)].shortname();
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getJointTypes(bool user) const {
  std::vector<std::string> types;
  const size_t n = user ? user_joint_names_.size() : static_cast<size_t>(model_.njoints);
  types.reserve(n);
  for (size_t i = 0; i < n; ++i) types.push_back(getJointType(i, user));
  return types;
}

template <typename S>
size_t PinModelTpl<S>::getJointDim(size_t index, bool user) const {
  return static_cast<size_t>(model_.nvs[pinJointIndex(index, user)]);
}

template <typename S>
Eigen::VectorXi PinModelTpl<S>::getJointDims(bool user) const {
  if (user) return joint_nv_user_;
  return Eigen::Map<const Eigen::VectorXi>(model_.nvs.data(),
                                           static_cast<Eigen::Index>(model_.nvs.size()));
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::getJointPositionLimits(size_t index,
                                                                        bool user) const {
  const size_t id = pinJointIndex(index, user);
  if (model_.nvs[id] != 1) throw std::runtime_error("Only support joint with dim 1 but joint");
  const std::string type = model_.joints[id].shortname();
  if (utils::isContinuousJointType(type)) {
    MatrixX limits(1, 2);
    limits << -kContinuousLimit, kContinuousLimit;
    return limits;
  }
  const std::string kind = type.substr(std::min(type.size(), std::string("JointModel").size()));
  if (!kind.empty() &&
      (kind[0] == 'P' || (kind[0] == 'R' && (kind.size() < 2 || kind[1] != 'U')))) {
    const int nq = model_.nqs[id];
    const int idx = model_.idx_qs[id];
    MatrixX limits(nq, 2);
    for (int r = 0; r < nq; ++r) {
      limits(r, 0) = model_.lowerPositionLimit[idx + r];
      limits(r, 1) = model_.upperPositionLimit[idx + r];
    }
    return limits;
  }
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
    for (size_t i = 1; i < static_cast<size_t>(model_.njoints); ++i)
      limits.push_back(getJointPositionLimits(i, false));
  }
  return limits;
}

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::getJointVelocityLimits(size_t index,
                                                                        bool user) const {
  const size_t id = pinJointIndex(index, user);
  return model_.velocityLimit.segment(model_.idx_vs[id], model_.nvs[id]);
}

template <typename S>
std::vector<typename PinModelTpl<S>::VectorX> PinModelTpl<S>::getJointVelocityLimits(
    bool user) const {
  std::vector<VectorX> limits;
  const size_t n = user ? user_joint_names_.size() : static_cast<size_t>(model_.njoints);
  for (size_t i = 0; i < n; ++i) limits.push_back(getJointVelocityLimits(i, user));
  return limits;
}

template <typename S>
std::vector<std::string> PinModelTpl<S>::getChainJointName(const std::string& link) const {
  std::vector<std::string> names;
  for (size_t idx : getChainJointIndex(link)) names.push_back(user_joint_names_[idx]);
  return names;
}

template <typename S>
std::vector<size_t> PinModelTpl<S>::getChainJointIndex(const std::string& link) const {
  std::vector<size_t> indices;
  if (!model_.existFrame(link)) return indices;
  const auto joint = model_.frames[model_.getFrameId(link)].parentJoint;
  for (const auto id : model_.supports[joint]) {
    const int user = joint_index_pinocchio2user_[static_cast<Eigen::Index>(id)];
    if (user >= 0) indices.push_back(static_cast<size_t>(user));
  }
  return indices;
}

// ---------------------------------------------------------------------------
// joint-vector conversions

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::qposUser2Pinocchio(const VectorX& q_user) const {
  VectorX q_pin(model_.nq);
  user2Pinocchio(q_user, q_pin);
  return q_pin;
}

template <typename S>
void PinModelTpl<S>::user2Pinocchio(const VectorX& q_user, VectorX& q_pin) const {
  const Eigen::Index n_user = q_user.size();
  Eigen::Index c = 0;
  bool short_input = false;
  for (Eigen::Index j = 0; j < joint_nq_user_.size(); ++j) {
    const int nq = joint_nq_user_[j];
    const int nv = joint_nv_user_[j];
    const int idx = model_.idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
    if (nq == 0) continue;
    if (nq != 1 && !(nq == 2 && nv == 1))
      throw std::runtime_error(
          "Unsupported joint in computation. Currently support: fixed, revolute, prismatic");
    if (idx + nq > model_.nq) throw std::runtime_error("posS2P out of bound");
    // Keep counting so the size error reports the full user dimension.
    if (c + nv > n_user) short_input = true;
    if (!short_input) {
      if (nq == 1) {
        q_pin[idx] = q_user[c];
      } else {
        q_pin[idx] = std::cos(q_user[c]);
        q_pin[idx + 1] = std::sin(q_user[c]);
      }
    }
    c += nv;
  }
  if (short_input || c != n_user)
    throw std::runtime_error("Qpos user2pinocchio failed" + std::to_string(c) + " " +
                             std::to_string(n_user));
}

template <typename S>
typename PinModelTpl<S>::VectorX PinModelTpl<S>::qposPinocchio2User(const VectorX& q_pin) const {
  if (q_pin.size() != model_.nq)
    throw std::runtime_error("Qpos pinocchio2user failed: expected a configuration of size " +
                             std::to_string(model_.nq) + ", got " + std::to_string(q_pin.size()));
  VectorX q_user(model_.nv);
  Eigen::Index c = 0;
  for (Eigen::Index j = 0; j < joint_nq_user_.size(); ++j) {
    const int nq = joint_nq_user_[j];
    const int nv = joint_nv_user_[j];
    const int idx = model_.idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
    if (nq == 0) continue;
    if (nq != 1 && !(nq == 2 && nv == 1))
      throw std::runtime_error(
          "Unsupported joint in computation. Currently support: fixed, revolute, prismatic");
    if (c >= model_.nv) throw std::runtime_error("posP2S out of bound");
    q_user[c] = nq == 1 ? q_pin[idx] : std::atan2(q_pin[idx + 1], q_pin[idx]);
    c += nv;
  }
  if (c != model_.nv) throw std::runtime_error("Qpos pinocchio2user failed");
  return q_user;
}

// ---------------------------------------------------------------------------
// kinematic queries

namespace {
template <typename SE3, typename Iso>
inline Iso toIsometry(const SE3& M) {
  Iso T;
  T.linear() = M.rotation();
  T.translation() = M.translation();
  T.makeAffine();
  return T;
}
}  // namespace

template <typename S>
void PinModelTpl<S>::computeForwardKinematics(const VectorX& q_user) {
  q_pin_work_.resize(model_.nq);
  user2Pinocchio(q_user, q_pin_work_);
  ::pinocchio::forwardKinematics(model_, data_, q_pin_work_);
}

template <typename S>
typename PinModelTpl<S>::Isometry3 PinModelTpl<S>::getLinkPose(const size_t& index) const {
  if (index >= user_link_names_.size()) throw std::runtime_error("The link index is out of bound!");
  const auto& frame = model_.frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  return toIsometry<typename Model::SE3, Isometry3>(data_.oMi[frame.parentJoint] * frame.placement);
}

template <typename S>
typename PinModelTpl<S>::Isometry3 PinModelTpl<S>::getJointPose(const size_t& index) const {
  if (index >= user_joint_names_.size())
    throw std::runtime_error("The joint index is out of bound!");
  return toIsometry<typename Model::SE3, Isometry3>(
      data_
          .oMi[static_cast<size_t>(joint_index_user2pinocchio_[static_cast<Eigen::Index>(index)])]);
}

template <typename S>
void PinModelTpl<S>::computeJacobian(const VectorX& q_user) {
  if (q_user.size() != model_.nv) throw std::runtime_error("qpos size mismatch");
  ::pinocchio::computeJointJacobians(model_, data_, qposUser2Pinocchio(q_user));
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::getLinkJacobian(const size_t& index,
                                                                 bool local) const {
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  const auto& frame = model_.frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_.nv);
  ::pinocchio::getJointJacobian(model_, data_, frame.parentJoint, ::pinocchio::WORLD, J);
  if (local) {
    const auto oMf = data_.oMi[frame.parentJoint] * frame.placement;
    J = oMf.toActionMatrixInverse() * J;
  }
  return J * v_permutation_user_;
}

template <typename S>
typename PinModelTpl<S>::MatrixX PinModelTpl<S>::computeLinkJacobian(const VectorX& q_user,
                                                                     const size_t& index,
                                                                     bool local) {
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  if (q_user.size() != model_.nv) throw std::runtime_error("qpos size mismatch");
  const VectorX q_pin = qposUser2Pinocchio(q_user);
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_.nv);
  ::pinocchio::computeFrameJacobian(
      model_, data_, q_pin,
      static_cast<::pinocchio::FrameIndex>(
          link_index_user2pinocchio_[static_cast<Eigen::Index>(index)]),
      local ? ::pinocchio::LOCAL : ::pinocchio::WORLD, J);
  return J * v_permutation_user_;
}

template <typename S>
void PinModelTpl<S>::updateCollisionModel(const std::string& srdf_filename) {
  ::pinocchio::srdf::removeCollisionPairs(model_, geom_model_, srdf_filename, false);
  geom_data_ = GeometryData(geom_model_);
}

// ---------------------------------------------------------------------------
// inverse kinematics

template <typename S>
typename PinModelTpl<S>::IKResult PinModelTpl<S>::computeIKCLIKJL(
    size_t index, const Pose<S>& target, const VectorX& q_init, const VectorX& q_min,
    const VectorX& q_max, double eps, int max_iter, double dt, double damp, int* iterations) {
  using SE3 = typename Model::SE3;
  if (index >= user_link_names_.size())
    throw std::runtime_error("link index out of bound: " + std::to_string(index));
  const auto& frame = model_.frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  const auto joint = frame.parentJoint;
  const SE3 oMtarget(target.q.toRotationMatrix(), target.p);
  const SE3 T = oMtarget * frame.placement.inverse();

  VectorX q = qposUser2Pinocchio(q_init);
  // Converting the bounds checks their sizes; the bound step itself works on
  // joint values in user form, so continuous joints are bounded by angle.
  qposUser2Pinocchio(q_min);
  qposUser2Pinocchio(q_max);
  if (max_iter < 0) max_iter = 0;

  const Eigen::Index n_joints = joint_nq_user_.size();
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_.nv);
  Eigen::Matrix<S, 6, 6> JJt;
  Eigen::LDLT<Eigen::Matrix<S, 6, 6>> ldlt(6);
  VectorX v(model_.nv);
  Vector6 err = Vector6::Zero();
  double last_checked = std::numeric_limits<double>::infinity();
  bool success = false;
  int i = 0;
  for (;; ++i) {
    ::pinocchio::forwardKinematics(model_, data_, q);
    err = ::pinocchio::log6(T.actInv(data_.oMi[joint])).toVector();
    const double norm = err.norm();
    if (norm < eps) {
      success = true;
      break;
    }
    if (i == max_iter) break;
    if (i % 10 == 0) {
      if (norm > 0.99 * last_checked) break;
      last_checked = norm;
    }
    ::pinocchio::computeJointJacobian(model_, data_, q, joint, J);
    JJt.noalias() = J * J.transpose();
    JJt.diagonal().array() += damp;
    ldlt.compute(JJt);
    v.noalias() = -J.transpose() * ldlt.solve(err);
    q = ::pinocchio::integrate(model_, q, v * dt);

    for (Eigen::Index j = 0; j < n_joints; ++j) {
      const int nq = joint_nq_user_[j];
      if (nq == 0) continue;
      const int idx = model_.idx_qs[static_cast<size_t>(joint_index_user2pinocchio_[j])];
      const Eigen::Index c = joint_v_offset_user_[j];
      if (nq == 1) {
        q[idx] = applyBounds(q[idx], q_min[c], q_max[c]);
      } else {
        const double angle = std::atan2(q[idx + 1], q[idx]);
        const double bounded = applyBounds(angle, q_min[c], q_max[c]);
        if (bounded != angle) {
          q[idx] = std::cos(bounded);
          q[idx + 1] = std::sin(bounded);
        }
      }
    }
  }
  if (iterations) *iterations = i;
  return IKResult(qposPinocchio2User(q), success, err);
}

template <typename S>
typename PinModelTpl<S>::IKResult PinModelTpl<S>::computeIKCLIK(size_t index, const Pose<S>& target,
                                                                const VectorX& q_init,
                                                                const std::vector<bool>& mask,
                                                                double eps, int max_iter, double dt,
                                                                double damp) {
  using SE3 = typename Model::SE3;
  if (index >= user_link_names_.size()) throw std::runtime_error("link index out of bound");
  if (mask.size() > user_joint_names_.size())
    throw std::invalid_argument("computeIKCLIK: joint mask has " + std::to_string(mask.size()) +
                                " entries but the model has " +
                                std::to_string(user_joint_names_.size()) + " joints");
  const auto& frame = model_.frames[static_cast<size_t>(
      link_index_user2pinocchio_[static_cast<Eigen::Index>(index)])];
  const auto joint = frame.parentJoint;
  const SE3 oMtarget(target.q.toRotationMatrix(), target.p);
  const SE3 T = oMtarget * frame.placement.inverse();

  VectorX q = qposUser2Pinocchio(q_init);
  typename Data::Matrix6x J = Data::Matrix6x::Zero(6, model_.nv);
  Eigen::Matrix<S, 6, 6> JJt;
  Eigen::LDLT<Eigen::Matrix<S, 6, 6>> ldlt(6);
  VectorX v(model_.nv);
  Vector6 err = Vector6::Zero();
  bool success = false;
  for (int i = 0;; ++i) {
    ::pinocchio::forwardKinematics(model_, data_, q);
    err = ::pinocchio::log6(T.actInv(data_.oMi[joint])).toVector();
    if (err.norm() < eps) {
      success = true;
      break;
    }
    if (i >= max_iter) break;
    ::pinocchio::computeJointJacobian(model_, data_, q, joint, J);
    for (size_t k = 0; k < mask.size(); ++k) {
      if (!mask[k]) continue;
      const size_t id =
          static_cast<size_t>(joint_index_user2pinocchio_[static_cast<Eigen::Index>(k)]);
      J.middleCols(model_.idx_vs[id], model_.nvs[id]).setZero();
    }
    JJt.noalias() = J * J.transpose();
    JJt.diagonal().array() += damp;
    ldlt.compute(JJt);
    v.noalias() = -J.transpose() * ldlt.solve(err);
    q = ::pinocchio::integrate(model_, q, v * dt);
  }
  return IKResult(qposPinocchio2User(q), success, err);
}

template class PinModelTpl<double>;

}  // namespace pin
}  // namespace qel
