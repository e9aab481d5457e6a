/*
 * Reads a mesh file through Assimp and turns it into vertex and triangle lists for coal. load
 * imports the file and keeps the scene, _dfsBuildMesh walks a node tree and appends its geometry
 * to the caller's vectors, and checkMesh rejects unusable results and drops flat triangles. The
 * walk reads the stored scene, so a successful load must come first. The importer owns that scene,
 * so nodes taken from it last only until the next load or the loader's destruction.
 */
#include "collision/assimp_loader.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include "common/console.h"

namespace qel {

namespace {

// Everything but the meshes themselves goes in the component-removal step.
constexpr int kRemovedComponents =
    aiComponent_NORMALS | aiComponent_TANGENTS_AND_BITANGENTS | aiComponent_COLORS |
    aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_ANIMATIONS |
    aiComponent_TEXTURES | aiComponent_LIGHTS | aiComponent_CAMERAS | aiComponent_MATERIALS;
// Stops the build if the Assimp headers give these flags other values, so a change in what is
// stripped cannot pass unnoticed.
static_assert(kRemovedComponents == 3070, "component flags changed");

// Stripping normals and texture coordinates lets JoinIdenticalVertices merge corners that differ
// only in those. Triangulate splits polygons but leaves points and lines, which _dfsBuildMesh
// refuses.
constexpr unsigned int kPostProcessing =
    aiProcess_JoinIdenticalVertices | aiProcess_Triangulate | aiProcess_RemoveComponent |
    aiProcess_PreTransformVertices | aiProcess_ImproveCacheLocality | aiProcess_SortByPType;
static_assert(kPostProcessing == 35098, "post-processing flags changed");

// A triangle whose doubled area is below this fraction of its longest edge
// squared has (up to rounding) its corners on one line.
constexpr double kZeroAreaRatio = 1e-12;

}  // namespace

AssimpLoader::AssimpLoader() : importer_(new Assimp::Importer()), scene_(nullptr) {
  // Names the components to strip; it takes effect only because kPostProcessing includes
  // aiProcess_RemoveComponent.
  importer_->SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
}

AssimpLoader::~AssimpLoader() { delete importer_; }

void AssimpLoader::load(const std::string& path) {
  // Keeps Collada coordinates as written instead of turning them to match the file's declared up
  // axis.
  importer_->SetPropertyInteger(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, 1);
  scene_ = importer_->ReadFile(path, kPostProcessing);
  if (scene_ == nullptr) {
    throw std::invalid_argument("Could not load resource " + path + "\n" +
                                importer_->GetErrorString() + "\n" +
                                "Hint: the mesh directory may be wrong.");
  }
  if (scene_->mMeshes == nullptr || scene_->mNumMeshes == 0) {
    // Only the pointer is dropped, so that no scene without meshes stays in use; the importer
    // still owns the memory.
    scene_ = nullptr;
    throw std::invalid_argument("No meshes found in file " + path);
  }
}

// Returns the number of vertices added by the node and its subtree. `vertex_offset` must equal the
// size of `vertices` on entry, because triangle indices are built from it. A throw leaves what was
// already appended in both vectors.
template <typename S>
size_t AssimpLoader::_dfsBuildMesh(const aiNode* node, const Eigen::Matrix<S, 3, 1>& scale,
                                   int vertex_offset, std::vector<Eigen::Matrix<S, 3, 1>>& vertices,
                                   std::vector<::coal::Triangle>& triangles) const {
  if (node == nullptr) return 0;

  // The root's own transformation applies only to meshes of the root itself.
  aiMatrix4x4 transform = node->mTransformation;
  for (const aiNode* ancestor = node->mParent; ancestor != nullptr && ancestor->mParent != nullptr;
       ancestor = ancestor->mParent) {
    // Parents multiply from the left: for root, A, B the result for B is A * B, with the root left
    // out.
    transform = ancestor->mTransformation * transform;
  }

  size_t appended = 0;
  for (unsigned int i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* mesh = scene_->mMeshes[node->mMeshes[i]];
    // Face indices count from 0 within each mesh, so they are shifted: after a first mesh of 8
    // vertices at offset 0, index 2 of the second becomes 10.
    const size_t base = static_cast<size_t>(vertex_offset) + appended;

    S max_side = 0;
    for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& in = mesh->mVertices[v];
      const float x =
          transform.a1 * in.x + transform.a2 * in.y + transform.a3 * in.z + transform.a4;
      const float y =
          transform.b1 * in.x + transform.b2 * in.y + transform.b3 * in.z + transform.b4;
      const float z =
          transform.c1 * in.x + transform.c2 * in.y + transform.c3 * in.z + transform.c4;
      // The scale is applied after the node transformations, so it acts along the axes of the
      // assembled mesh, not those of a single node.
      vertices.emplace_back(static_cast<S>(x) * scale.x(), static_cast<S>(y) * scale.y(),
                            static_cast<S>(z) * scale.z());
      // Takes the largest absolute coordinate, not the extent: a 1 m cube centred on the origin
      // gives 0.5, and the same cube moved 20 m along x gives 20.5. The result only triggers a
      // notice; loading goes on.
      max_side = std::max({max_side, scale.x() * std::abs(static_cast<S>(x)),
                           scale.y() * std::abs(static_cast<S>(y)),
                           scale.z() * std::abs(static_cast<S>(z))});
    }
    if (max_side < S(0.01) || max_side > S(10)) {
      console::info() << "Mesh " << scene_->mRootNode->mName.C_Str() << " has side length "
                      << max_side
                      << "m which is suspiciously large or small. If this is indeed a unit or "
                         "scaling error, you can set the scale factor in the urdf file.";
    }

    for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) {
        std::ostringstream msg;
        msg << "Mesh " << mesh->mName.C_Str() << " has a face with " << face.mNumIndices
            << " vertices. This is not supported\n"
            << "Node name is: " << node->mName.C_Str() << "\n"
            << "Mesh index: " << i << "\n"
            << "Face index: " << f << "\n";
        throw std::invalid_argument(msg.str());
      }
      using Index = ::coal::Triangle::index_type;
      triangles.emplace_back(static_cast<Index>(base + face.mIndices[0]),
                             static_cast<Index>(base + face.mIndices[1]),
                             static_cast<Index>(base + face.mIndices[2]));
    }
    appended += mesh->mNumVertices;
  }

  for (unsigned int c = 0; c < node->mNumChildren; ++c) {
    // Each child starts after everything appended so far, including its earlier siblings'
    // subtrees.
    appended += _dfsBuildMesh<S>(node->mChildren[c], scale,
                                 vertex_offset + static_cast<int>(appended), vertices, triangles);
  }
  return appended;
}

// Returns how many triangles were dropped. Vertices are left alone, so the indices of the
// remaining triangles stay right, though some vertices may end up unused.
template <typename S>
size_t checkMesh(const std::string& path, const std::vector<Eigen::Matrix<S, 3, 1>>& vertices,
                 std::vector<::coal::Triangle>& triangles) {
  for (size_t v = 0; v < vertices.size(); ++v) {
    if (!vertices[v].allFinite()) {
      std::ostringstream msg;
      msg << "Mesh file " << path << " has a vertex that is not a finite number (vertex " << v
          << ": " << vertices[v].x() << " " << vertices[v].y() << " " << vertices[v].z()
          << "); collision meshes need finite coordinates.";
      throw std::invalid_argument(msg.str());
    }
  }
  if (triangles.empty()) {
    throw std::invalid_argument("Mesh file " + path +
                                " has no triangles; a collision mesh needs faces that bound a "
                                "surface.");
  }
  // Zero area up to rounding: the doubled area is tiny against the longest
  // edge squared, so the three corners lie on one line (or coincide).
  const auto zero_area = [&](const ::coal::Triangle& t) {
    const Eigen::Matrix<S, 3, 1>& a = vertices[t[0]];
    const Eigen::Matrix<S, 3, 1>& b = vertices[t[1]];
    const Eigen::Matrix<S, 3, 1>& c = vertices[t[2]];
    const S longest =
        std::max({(b - a).squaredNorm(), (c - b).squaredNorm(), (a - c).squaredNorm()});
    // Both sides scale with length squared, so the test does not depend on the mesh's units.
    // Corners (0,0), (1,0), (0,1) give 1 > 2e-12 and stay; (0,0), (1,0), (2,0) give 0 > 4e-12 and
    // go. The negated form also catches coinciding corners, where 0 > 0 is false.
    return !((b - a).cross(c - a).norm() > kZeroAreaRatio * longest);
  };
  const size_t before = triangles.size();
  triangles.erase(std::remove_if(triangles.begin(), triangles.end(), zero_area), triangles.end());
  if (triangles.empty()) {
    throw std::invalid_argument("Mesh file " + path + " has only triangles of zero area (" +
                                std::to_string(before) +
                                "); the mesh bounds no surface, so it cannot collide.");
  }
  return before - triangles.size();
}

// The template bodies are defined in this source file, so other units can link only against the
// double versions instantiated here; another scalar type needs its own lines.
template size_t checkMesh<double>(const std::string&, const std::vector<Eigen::Vector3d>&,
                                  std::vector<::coal::Triangle>&);

template size_t AssimpLoader::_dfsBuildMesh<double>(const aiNode*, const Eigen::Vector3d&, int,
                                                    std::vector<Eigen::Vector3d>&,
                                                    std::vector<::coal::Triangle>&) const;

}  // namespace qel
