// Installs the collision layer's mesh reader as the one kinematic models read
// their link meshes with. The build links this unit into every program that
// links qel_collision (src/collision/CMakeLists.txt), so a model loaded there
// never reads a mesh the collision checks would refuse.
#include "kinematics/link_mesh_reader.h"

#include <coal/BVH/BVH_model.h>

#include "collision/coal_utils.h"

extern "C" {
// Named on the link line so that the linker takes this unit from the archive.
extern const int qel_collision_link_mesh_reader;
const int qel_collision_link_mesh_reader = [] {
  qel::pin::setLinkMeshReader([](const std::string& path, const Eigen::Vector3d& scale) {
    return ::coal::BVHModelPtr_t(
        qel::collision_detection::coal::loadMeshAsBVH<double>(path, scale));
  });
  return 1;
}();
}
