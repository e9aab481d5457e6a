#pragma once

#include <string>
#include <vector>

#include <coal/data_types.h>
#include <Eigen/Core>

struct aiNode;
struct aiScene;
namespace Assimp {
class Importer;
}

namespace qel {

/// Reads a mesh file through Assimp and flattens its node tree into one
/// vertex list and one triangle list, ready for a coal BVH model.
class AssimpLoader {
 public:
  AssimpLoader();
  ~AssimpLoader();

  AssimpLoader(const AssimpLoader&) = delete;
  AssimpLoader& operator=(const AssimpLoader&) = delete;

  /// Imports the file; throws std::invalid_argument when Assimp cannot read it
  /// or it holds no mesh.
  void load(const std::string& path);

  /// Appends the scaled vertices and the triangles of `node` and all its
  /// descendants; returns the number of vertices appended. Triangle indices
  /// start at `vertex_offset`.
  template <typename S>
  size_t _dfsBuildMesh(const aiNode* node, const Eigen::Matrix<S, 3, 1>& scale, int vertex_offset,
                       std::vector<Eigen::Matrix<S, 3, 1>>& vertices,
                       std::vector<::coal::Triangle>& triangles) const;

  Assimp::Importer* importer_;
  const aiScene* scene_;
};

/// Makes a gathered mesh fit for collision checking, or refuses it with
/// std::invalid_argument naming `path` and the cause: a vertex that is not a
/// finite number, no triangle at all, or only triangles of zero area (the
/// mesh bounds no surface). Zero-area triangles among others are dropped, so
/// a flat plate stays a plate. Returns the number of triangles dropped.
template <typename S>
size_t checkMesh(const std::string& path, const std::vector<Eigen::Matrix<S, 3, 1>>& vertices,
                 std::vector<::coal::Triangle>& triangles);

}  // namespace qel
