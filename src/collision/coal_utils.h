#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <coal/BV/OBBRSS.h>
#include <coal/BVH/BVH_model.h>
#include <coal/collision_data.h>
#include <coal/shape/convex.h>
#include <Eigen/Core>

#include "collision/coal_object.h"

namespace qel::collision_detection::coal {

/// Tests every shape of a against every shape of b, appending contacts to
/// `result` until the request is satisfied; returns the contact count.
template <typename S>
uint64_t collide(const std::shared_ptr<COALObject<S>>& a, const std::shared_ptr<COALObject<S>>& b,
                 const ::coal::CollisionRequest& request, ::coal::CollisionResult& result);

/// Keeps in `result` the closest shape pair of a and b; returns its distance.
template <typename S>
S distance(const std::shared_ptr<COALObject<S>>& a, const std::shared_ptr<COALObject<S>>& b,
           const ::coal::DistanceRequest& request, ::coal::DistanceResult& result);

/// Reads a mesh file through Assimp into a BVH of the scaled triangles; line
/// and point primitives in the file are dropped.
template <typename S>
std::shared_ptr<::coal::BVHModel<::coal::OBBRSS>> loadMeshAsBVH(
    const std::string& path, const Eigen::Matrix<S, 3, 1>& scale);

/// Reads a mesh file as loadMeshAsBVH does and uses its vertices and faces as
/// a convex as they are (no hull is computed).
template <typename S>
std::shared_ptr<::coal::Convex<::coal::Triangle>> loadMeshAsConvex(
    const std::string& path, const Eigen::Matrix<S, 3, 1>& scale);

/// The convex hull of a BVH mesh's vertices, made from a copy of the points
/// (the mesh may be shared with other threads); null for other shapes and
/// for meshes without one (flat or under four vertices). A mesh of the same
/// vertices as one before gets the same hull, which callers only read. A
/// vertex that is not finite throws std::invalid_argument.
std::shared_ptr<::coal::ConvexBase> convexHullOfMesh(const ::coal::CollisionGeometry& geometry);
/// Hulls convexHullOfMesh keeps for meshes it may see again: at most a few
/// hundred besides those still held elsewhere.
std::size_t cachedHullCount();

extern template uint64_t collide<double>(const std::shared_ptr<COALObject<double>>&,
                                         const std::shared_ptr<COALObject<double>>&,
                                         const ::coal::CollisionRequest&, ::coal::CollisionResult&);
extern template double distance<double>(const std::shared_ptr<COALObject<double>>&,
                                        const std::shared_ptr<COALObject<double>>&,
                                        const ::coal::DistanceRequest&, ::coal::DistanceResult&);
extern template std::shared_ptr<::coal::BVHModel<::coal::OBBRSS>> loadMeshAsBVH<double>(
    const std::string&, const Eigen::Vector3d&);
extern template std::shared_ptr<::coal::Convex<::coal::Triangle>> loadMeshAsConvex<double>(
    const std::string&, const Eigen::Vector3d&);

}  // namespace qel::collision_detection::coal
