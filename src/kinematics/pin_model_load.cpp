// Loading a model from URDF (file or text), its copies and the SRDF filter;
// pinocchio's readers are called through pin_model_parsers.h.
#include "kinematics/pin_model.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <coal/mesh_loader/loader.h>

#include "common/temp_file.h"
#include "kinematics/link_mesh_reader.h"
#include "kinematics/pin_model_parsers.h"
#include "kinematics/urdf_check.h"
#include "pinocchio/geometry.hpp"
#include "pinocchio/multibody.hpp"

namespace qel {
namespace pin {

namespace {

// Numbers the temporary URDF files of this process.
std::atomic<unsigned> g_temp_urdf_counter{0};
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

// Link meshes go through the system's mesh reader where the collision layer
// installed it: it refuses meshes that cannot collide (non-finite vertices,
// no faces). pinocchio does not tell the reader whose mesh it reads, so a
// refusal is given the links here.
class LinkMeshLoader : public ::coal::MeshLoader {
 public:
  LinkMeshLoader(LinkMeshReader reader, std::vector<urdf_check::CollisionMesh> meshes)
      : reader_(std::move(reader)), meshes_(std::move(meshes)) {}

  ::coal::BVHModelPtr_t load(const std::string& filename, const ::coal::Vec3s& scale) override {
    try {
      return reader_(filename, scale.cast<double>());
    } catch (const std::invalid_argument& e) {
      const std::string links = urdf_check::linksOfMesh(meshes_, filename);
      if (links.empty()) throw;
      throw std::invalid_argument("Collision mesh of link " + links + ": " + e.what());
    }
  }

 private:
  LinkMeshReader reader_;
  std::vector<urdf_check::CollisionMesh> meshes_;
};

LinkMeshReader& installedReader() {
  static LinkMeshReader reader;
  return reader;
}

}  // namespace

void setLinkMeshReader(LinkMeshReader reader) { installedReader() = std::move(reader); }

const LinkMeshReader& linkMeshReader() { return installedReader(); }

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
  parsers::buildModel(urdf_filename_, *model_);
  model_->gravity.linear(gravity);
  model_->gravity.angular().setZero();
  *data_ = Data(*model_);

  // Without an installed reader, pinocchio's own (a null loader).
  std::shared_ptr<::coal::MeshLoader> loader;
  if (linkMeshReader())
    loader = std::make_shared<LinkMeshLoader>(linkMeshReader(), std::move(meshes));
  parsers::buildCollisionGeometry(*model_, urdf_filename_, package_dir_, loader, *geom_model_);
  geom_model_->addAllCollisionPairs();
  *geom_data_ = GeometryData(*geom_model_);

  setLinkOrder(getLinkNames(false));
  setJointOrder(getJointNames(false));
}

template <typename S>
void PinModelTpl<S>::updateCollisionModel(const std::string& srdf_filename) {
  parsers::removeCollisionPairs(*model_, *geom_model_, srdf_filename);
  *geom_data_ = GeometryData(*geom_model_);
}

template PinModelTpl<double>::PinModelTpl(const std::string&, const Vector3&);
template PinModelTpl<double>::PinModelTpl(const std::string&, const std::string&, const Vector3&,
                                          FromXMLTag);
template PinModelTpl<double>::PinModelTpl(const PinModelTpl&);
template PinModelTpl<double>& PinModelTpl<double>::operator=(const PinModelTpl&);
template PinModelTpl<double>::~PinModelTpl();
template void PinModelTpl<double>::load(const Vector3&, std::vector<urdf_check::CollisionMesh>);
template void PinModelTpl<double>::updateCollisionModel(const std::string&);

}  // namespace pin
}  // namespace qel
