/*
 * Turns a URDF, its meshes and an optional SRDF into flat arrays for forward kinematics and
 * collision tests. The constructor picks the planned joints on the way from the root to the end
 * effector, lists links so that parents come before children, attaches the collision geometry, and
 * last derives the shape pairs to test against each other. linkPoses then needs one pass over the
 * links per joint state, relying on that order. Link, shape and joint indices are positions in
 * these arrays, so reordering one breaks the others.
 */
#include "robot_model.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/cylinder.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/math/bv/OBBRSS.h>
#include <tinyxml.h>
#include <urdf_parser/urdf_parser.h>
#include <assimp/Importer.hpp>

namespace ompl_peer {
namespace {

namespace fs = std::filesystem;

Eigen::Isometry3d toEigen(const urdf::Pose& pose) {
  double x, y, z, w;
  pose.rotation.getQuaternion(x, y, z, w);
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  // urdfdom hands the quaternion out as x, y, z, w, while Eigen's constructor takes w first.
  m.linear() = Eigen::Quaterniond(w, x, y, z).normalized().toRotationMatrix();
  m.translation() = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
  return m;
}

fs::path resolveMesh(const std::string& uri, const fs::path& urdf_dir,
                     const std::string& package_root) {
  const std::string package = "package://", file = "file://";
  fs::path path;
  if (uri.compare(0, package.size(), package) == 0) {
    path = fs::path(package_root) / uri.substr(package.size());
  } else {
    path =
        uri.compare(0, file.size(), file) == 0 ? fs::path(uri.substr(file.size())) : fs::path(uri);
    if (path.is_relative()) path = urdf_dir / path;
  }
  if (!fs::is_regular_file(path)) {
    throw std::runtime_error("mesh " + uri + " not found (looked for " + path.string() + ")");
  }
  return path;
}

// Walks the node tree and flattens it into one vertex and triangle list, with each mesh placed by
// the product of the transforms above it. A mesh used by two nodes is added twice, once per
// placement.
void collectTriangles(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent,
                      const Eigen::Vector3d& scale, std::vector<fcl::Vector3d>& vertices,
                      std::vector<fcl::Triangle>& triangles) {
  const aiMatrix4x4 m = parent * node->mTransformation;
  for (unsigned k = 0; k < node->mNumMeshes; ++k) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[k]];
    // Face indices start at 0 in each mesh, so they are shifted by the vertices already collected:
    // after a mesh of 8 vertices, index 2 of the next becomes 10.
    const std::size_t base = vertices.size();
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = m * mesh->mVertices[v];
      vertices.emplace_back(p.x * scale.x(), p.y * scale.y(), p.z * scale.z());
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;  // points and lines left by the triangulation
      triangles.emplace_back(base + face.mIndices[0], base + face.mIndices[1],
                             base + face.mIndices[2]);
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) {
    collectTriangles(scene, node->mChildren[c], m, scale, vertices, triangles);
  }
}

std::shared_ptr<fcl::CollisionGeometryd> loadMesh(const fs::path& path,
                                                  const Eigen::Vector3d& scale) {
  Assimp::Importer importer;
  // Keep the file's own units and axes: the URDF's scale is all that applies.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
  const aiScene* scene =
      importer.ReadFile(path.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                           aiProcess_SortByPType);
  if (scene == nullptr || scene->mRootNode == nullptr) {
    throw std::runtime_error("cannot read mesh " + path.string() + ": " +
                             importer.GetErrorString());
  }
  std::vector<fcl::Vector3d> vertices;
  std::vector<fcl::Triangle> triangles;
  collectTriangles(scene, scene->mRootNode, aiMatrix4x4(), scale, vertices, triangles);
  if (triangles.empty()) throw std::runtime_error("mesh " + path.string() + " has no triangles");
  auto model = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
  model->beginModel(static_cast<int>(triangles.size()), static_cast<int>(vertices.size()));
  model->addSubModel(vertices, triangles);
  model->endModel();
  model->computeLocalAABB();
  return model;
}

std::shared_ptr<fcl::CollisionGeometryd> makeGeometry(
    const urdf::Geometry& g, const std::string& name, const fs::path& urdf_dir,
    const std::string& package_root,
    std::map<std::string, std::shared_ptr<fcl::CollisionGeometryd>>& meshes) {
  std::shared_ptr<fcl::CollisionGeometryd> out;
  switch (g.type) {
    case urdf::Geometry::BOX: {
      const auto& b = static_cast<const urdf::Box&>(g);
      if (b.dim.x <= 0 || b.dim.y <= 0 || b.dim.z <= 0)
        throw std::runtime_error(name + ": box sizes must be positive");
      out = std::make_shared<fcl::Boxd>(b.dim.x, b.dim.y, b.dim.z);
      break;
    }
    case urdf::Geometry::SPHERE: {
      const auto& s = static_cast<const urdf::Sphere&>(g);
      if (s.radius <= 0) throw std::runtime_error(name + ": sphere radius must be positive");
      out = std::make_shared<fcl::Sphered>(s.radius);
      break;
    }
    case urdf::Geometry::CYLINDER: {
      const auto& c = static_cast<const urdf::Cylinder&>(g);
      if (c.radius <= 0 || c.length <= 0)
        throw std::runtime_error(name + ": cylinder radius and length must be positive");
      out = std::make_shared<fcl::Cylinderd>(c.radius, c.length);
      break;
    }
    case urdf::Geometry::MESH: {
      const auto& m = static_cast<const urdf::Mesh&>(g);
      const fs::path path = resolveMesh(m.filename, urdf_dir, package_root);
      const Eigen::Vector3d scale(m.scale.x, m.scale.y, m.scale.z);
      const std::string key = path.string() + " " + std::to_string(scale.x()) + " " +
                              std::to_string(scale.y()) + " " + std::to_string(scale.z());
      // Creates a null entry on first use, which the next line fills. The scale belongs in the key
      // because it is baked into the vertices, so one file at two scales needs two models.
      auto& cached = meshes[key];
      if (!cached) cached = loadMesh(path, scale);
      return cached;  // shared; its local AABB is already computed
    }
  }
  if (!out) throw std::runtime_error(name + ": unsupported collision geometry");
  out->computeLocalAABB();
  return out;
}

std::set<std::pair<std::string, std::string>> readDisabledPairs(const std::string& srdf_path) {
  TiXmlDocument doc(srdf_path);
  if (!doc.LoadFile()) {
    throw std::runtime_error("cannot read SRDF " + srdf_path + ": " + doc.ErrorDesc());
  }
  std::set<std::pair<std::string, std::string>> pairs;
  const TiXmlElement* robot = doc.RootElement();
  for (const TiXmlElement* e = robot ? robot->FirstChildElement("disable_collisions") : nullptr;
       e != nullptr; e = e->NextSiblingElement("disable_collisions")) {
    const char* a = e->Attribute("link1");
    const char* b = e->Attribute("link2");
    if (a == nullptr || b == nullptr) {
      throw std::runtime_error(srdf_path + ": disable_collisions without link1 and link2");
    }
    // Stored in both orders so that one lookup finds the pair whichever link comes first.
    pairs.emplace(a, b);
    pairs.emplace(b, a);
  }
  return pairs;
}

}  // namespace

RobotModel::RobotModel(const std::string& urdf_path, const std::string& package_root,
                       const std::string& end_effector, const std::string& srdf_path) {
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDFFile(urdf_path);
  if (!model) throw std::runtime_error("cannot read URDF " + urdf_path);
  const urdf::LinkConstSharedPtr ee = model->getLink(end_effector);
  if (!ee)
    throw std::runtime_error("end effector link " + end_effector + " is not in " + urdf_path);

  // Move group: actuated joints on the path root -> end effector.
  std::vector<urdf::JointConstSharedPtr> chain;
  // Walks upward from the end effector, so the list is read in reverse below to number the joints
  // from the root outward.
  for (urdf::LinkConstSharedPtr l = ee; l->parent_joint; l = l->getParent())
    chain.push_back(l->parent_joint);
  std::map<std::string, int> group_index;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const urdf::Joint& j = **it;
    if (j.type == urdf::Joint::FIXED) continue;
    if (j.type == urdf::Joint::FLOATING || j.type == urdf::Joint::PLANAR) {
      throw std::runtime_error("joint " + j.name + ": only 1-dof joints are planned");
    }
    group_index[j.name] = dof();
    joint_names_.push_back(j.name);
    if (j.type == urdf::Joint::CONTINUOUS) {
      // The planner sees a plain interval here, so a turn across pi is not a short move: -3.1 and
      // 3.1 are 6.2 apart.
      lower_.push_back(-M_PI);
      upper_.push_back(M_PI);
    } else {
      if (!j.limits || !(j.limits->lower < j.limits->upper)) {
        throw std::runtime_error("joint " + j.name + " has no usable position limits");
      }
      lower_.push_back(j.limits->lower);
      upper_.push_back(j.limits->upper);
    }
  }

  // Links breadth first from the root.
  std::map<std::string, int> link_index;
  // Serves as queue and result at once: children are appended while i advances, so a parent has a
  // smaller index than its children and link_index.at below finds it.
  std::vector<urdf::LinkConstSharedPtr> order{model->getRoot()};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const urdf::LinkConstSharedPtr& l = order[i];
    link_index[l->name] = static_cast<int>(i);
    link_names_.push_back(l->name);
    LinkEntry entry;
    if (const urdf::JointConstSharedPtr& j = l->parent_joint) {
      entry.parent = link_index.at(j->parent_link_name);
      entry.origin = toEigen(j->parent_to_joint_origin_transform);
      entry.axis = Eigen::Vector3d(j->axis.x, j->axis.y, j->axis.z);
      if (j->type == urdf::Joint::REVOLUTE || j->type == urdf::Joint::CONTINUOUS) {
        entry.motion = Motion::kRevolute;
      } else if (j->type == urdf::Joint::PRISMATIC) {
        entry.motion = Motion::kPrismatic;
      }
      if (entry.motion != Motion::kFixed) {
        if (entry.axis.norm() == 0.0)
          throw std::runtime_error("joint " + j->name + " has a zero axis");
        // A unit axis makes the joint value a true angle or distance; an axis of (0, 0, 2) would
        // otherwise double a prismatic move.
        entry.axis.normalize();
      }
      auto g = group_index.find(j->name);
      if (g != group_index.end()) {
        entry.source = g->second;
      } else if (j->mimic) {
        // A mimic joint follows another: with multiplier -1 and offset 0.2, a q of 0.5 gives -0.3.
        // If the followed joint is not a planned one, no index is set.
        entry.multiplier = j->mimic->multiplier;
        entry.offset = j->mimic->offset;
        auto m = group_index.find(j->mimic->joint_name);
        if (m != group_index.end()) entry.source = m->second;
      }
    }
    links_.push_back(entry);
    // l refers into order and may dangle once this loop appends, so nothing after it may use l;
    // the loop's range belongs to the link object and does not move.
    for (const urdf::LinkSharedPtr& c : l->child_links) order.push_back(c);
  }

  const fs::path urdf_dir = fs::path(urdf_path).parent_path();
  std::map<std::string, std::shared_ptr<fcl::CollisionGeometryd>> meshes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    int k = 0;
    for (const urdf::CollisionSharedPtr& c : order[i]->collision_array) {
      CollisionShape shape;
      shape.name = order[i]->name + "[" + std::to_string(k++) + "]";
      if (!c->geometry) throw std::runtime_error(shape.name + ": collision without geometry");
      shape.link = static_cast<int>(i);
      shape.local = toEigen(c->origin);
      shape.geometry = makeGeometry(*c->geometry, shape.name, urdf_dir, package_root, meshes);
      shapes_.push_back(std::move(shape));
    }
  }

  // Without an SRDF the self pairs stay empty, and the world then tests the robot against
  // obstacles only.
  if (srdf_path.empty()) return;
  std::set<std::pair<std::string, std::string>> disabled = readDisabledPairs(srdf_path);
  // Links joined by a joint usually touch at it, so they are excluded even when the SRDF does not
  // list them. Starts at 1 because the root has no parent joint.
  for (std::size_t i = 1; i < order.size(); ++i) {
    disabled.emplace(order[i]->name, order[i]->parent_joint->parent_link_name);
    disabled.emplace(order[i]->parent_joint->parent_link_name, order[i]->name);
  }
  // Pairs hold shape indices, not link indices, and each is stored once with a < b. Shapes 0 and 1
  // on one link and 2 on another, with nothing disabled between them, give (0, 2) and (1, 2).
  for (std::size_t a = 0; a < shapes_.size(); ++a) {
    for (std::size_t b = a + 1; b < shapes_.size(); ++b) {
      const std::string& la = link_names_[shapes_[a].link];
      const std::string& lb = link_names_[shapes_[b].link];
      if (la != lb && disabled.count({la, lb}) == 0) self_pairs_.emplace_back(a, b);
    }
  }
}

// Fills poses with each link's pose in the root frame, in link order, so the parent's pose is
// ready when it is needed. q must hold one value per planned joint; its length is not checked.
void RobotModel::linkPoses(const double* q, std::vector<Eigen::Isometry3d>& poses) const {
  poses.resize(links_.size());
  poses[0].setIdentity();
  for (std::size_t i = 1; i < links_.size(); ++i) {
    const LinkEntry& l = links_[i];
    Eigen::Isometry3d m = poses[l.parent] * l.origin;
    if (l.motion != Motion::kFixed) {
      // A negative source means q does not drive this joint, which then rests at its offset.
      const double value = l.offset + (l.source >= 0 ? l.multiplier * q[l.source] : 0.0);
      if (l.motion == Motion::kRevolute) {
        // Applied on the right, after the joint origin, so it turns about the axis in the joint's
        // own frame.
        m.rotate(Eigen::AngleAxisd(value, l.axis));
      } else {
        m.translate(value * l.axis);
      }
    }
    poses[i] = m;
  }
}

}  // namespace ompl_peer
