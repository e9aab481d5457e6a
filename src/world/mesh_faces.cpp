/*
 * Tests a mesh's vertex count and then its faces in order, throwing at the first failure and
 * changing nothing.
 */
#include "world/mesh_faces.h"

#include <stdexcept>

namespace qel {

void checkMeshFaces(const std::string& name, std::size_t vertex_count,
                    const std::vector<std::vector<int>>& faces) {
  // Signed, so the comparison with an int index below cannot turn a negative index into a huge
  // unsigned one.
  const auto count = static_cast<long long>(vertex_count);
  // coal builds a model without triangles and then fails or skips it in
  // every query.
  if (vertex_count == 0) throw std::invalid_argument("addMesh: mesh " + name + " has no vertices");
  if (faces.empty()) throw std::invalid_argument("addMesh: mesh " + name + " has no faces");
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto& face = faces[f];
    if (face.size() < 3) {
      throw std::invalid_argument("addMesh: face " + std::to_string(f) + " of mesh " + name +
                                  " has " + std::to_string(face.size()) +
                                  " indices; a triangle needs 3");
    }
    // Indices past the third are not looked at: with 3 vertices {0, 1, 2, 9} passes, while {0, 1,
    // 3} is refused because 3 >= 3.
    for (std::size_t k = 0; k < 3; ++k) {
      if (face[k] < 0 || face[k] >= count) {
        throw std::invalid_argument("addMesh: face " + std::to_string(f) + " of mesh " + name +
                                    " has vertex index " + std::to_string(face[k]) +
                                    " outside the " + std::to_string(count) + " vertices");
      }
    }
  }
}

}  // namespace qel
