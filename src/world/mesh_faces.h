#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel {

/// Throws std::invalid_argument naming mesh `name` when a face has fewer than
/// three indices or one of its first three lies outside the vertex list.
/// Faces come from users; the check runs before any of them reaches coal or
/// a voxeliser.
void checkMeshFaces(const std::string& name, std::size_t vertex_count,
                    const std::vector<std::vector<int>>& faces);

}  // namespace qel
