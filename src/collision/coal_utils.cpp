#include "collision/coal_utils.h"

#include <vector>

#include <coal/collision.h>
#include <coal/distance.h>
#include <assimp/scene.h>
#include <coal/mesh_loader/loader.h>

#include "collision/assimp_loader.h"

namespace qel::collision_detection::coal {

template <typename S>
uint64_t collide(const std::shared_ptr<COALObject<S>>& a, const std::shared_ptr<COALObject<S>>& b,
                 const ::coal::CollisionRequest& request, ::coal::CollisionResult& result) {
  for (const auto& shape_a : a->shapes) {
    for (const auto& shape_b : b->shapes) {
      if (request.isSatisfied(result)) return result.numContacts();
      ::coal::CollisionResult pair_result;
      ::coal::collide(shape_a.get(), shape_b.get(), request, pair_result);
      for (size_t k = 0; k < pair_result.numContacts(); ++k) {
        result.addContact(pair_result.getContact(k));
      }
    }
  }
  return result.numContacts();
}

template <typename S>
S distance(const std::shared_ptr<COALObject<S>>& a, const std::shared_ptr<COALObject<S>>& b,
           const ::coal::DistanceRequest& request, ::coal::DistanceResult& result) {
  for (const auto& shape_a : a->shapes) {
    for (const auto& shape_b : b->shapes) {
      if (request.isSatisfied(result)) return static_cast<S>(result.min_distance);
      ::coal::DistanceResult pair_result;
      ::coal::distance(shape_a.get(), shape_b.get(), request, pair_result);
      result.update(pair_result);
    }
  }
  return static_cast<S>(result.min_distance);
}

template <typename S>
std::shared_ptr<::coal::BVHModel<::coal::OBBRSS>> loadMeshAsBVH(
    const std::string& path, const Eigen::Matrix<S, 3, 1>& scale) {
  std::vector<Eigen::Matrix<S, 3, 1>> vertices;
  std::vector<::coal::Triangle> triangles;
  {
    AssimpLoader loader;
    loader.load(path);
    loader._dfsBuildMesh<S>(loader.scene_->mRootNode, scale, 0, vertices, triangles);
  }
  std::vector<::coal::Vec3s> points;
  points.reserve(vertices.size());
  for (const auto& v : vertices) points.push_back(v.template cast<::coal::CoalScalar>());

  auto model = std::make_shared<::coal::BVHModel<::coal::OBBRSS>>();
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return model;
}

template <typename S>
std::shared_ptr<::coal::Convex<::coal::Triangle>> loadMeshAsConvex(
    const std::string& path, const Eigen::Matrix<S, 3, 1>& scale) {
  ::coal::MeshLoader loader(::coal::BV_OBBRSS);
  const ::coal::BVHModelPtr_t mesh = loader.load(path, scale.template cast<::coal::CoalScalar>());
  const ::coal::Convex<::coal::Triangle> convex(mesh->vertices, mesh->num_vertices,
                                                mesh->tri_indices, mesh->num_tris);
  return std::make_shared<::coal::Convex<::coal::Triangle>>(convex);
}

template uint64_t collide<double>(const std::shared_ptr<COALObject<double>>&,
                                  const std::shared_ptr<COALObject<double>>&,
                                  const ::coal::CollisionRequest&, ::coal::CollisionResult&);
template double distance<double>(const std::shared_ptr<COALObject<double>>&,
                                 const std::shared_ptr<COALObject<double>>&,
                                 const ::coal::DistanceRequest&, ::coal::DistanceResult&);
template std::shared_ptr<::coal::BVHModel<::coal::OBBRSS>> loadMeshAsBVH<double>(
    const std::string&, const Eigen::Vector3d&);
template std::shared_ptr<::coal::Convex<::coal::Triangle>> loadMeshAsConvex<double>(
    const std::string&, const Eigen::Vector3d&);

}  // namespace qel::collision_detection::coal
