#include "collision/coal_utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <assimp/config.h>
#include <assimp/scene.h>
#include <coal/collision.h>
#include <coal/distance.h>
#include <Eigen/Eigenvalues>
#include <assimp/Importer.hpp>

#include "collision/assimp_loader.h"

namespace qel::collision_detection::coal {

namespace {

// Every collision mesh file, robot link or scene object, BVH or convex, goes
// through this one reader: the loader keeps each mesh's vertex offset, which coal's
// own loader does not for files of several material groups. Line and point
// primitives (stray edges some exporters write, as in the Panda's link6.obj)
// bound no volume, so the import drops them rather than failing on them.
template <typename S>
void readMesh(const std::string& path, const Eigen::Matrix<S, 3, 1>& scale,
              std::vector<::coal::Vec3s>& points, std::vector<::coal::Triangle>& triangles) {
  std::vector<Eigen::Matrix<S, 3, 1>> vertices;
  {
    AssimpLoader loader;
    loader.importer_->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                         aiPrimitiveType_LINE | aiPrimitiveType_POINT);
    loader.load(path);
    loader._dfsBuildMesh<S>(loader.scene_->mRootNode, scale, 0, vertices, triangles);
  }
  // Non-finite or faceless meshes would fail later, inside coal or qhull.
  checkMesh<S>(path, vertices, triangles);
  points.reserve(vertices.size());
  for (const auto& v : vertices) points.push_back(v.template cast<::coal::CoalScalar>());
}

}  // namespace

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
  std::vector<::coal::Vec3s> points;
  std::vector<::coal::Triangle> triangles;
  readMesh<S>(path, scale, points, triangles);

  auto model = std::make_shared<::coal::BVHModel<::coal::OBBRSS>>();
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return model;
}

template <typename S>
std::shared_ptr<::coal::Convex<::coal::Triangle>> loadMeshAsConvex(
    const std::string& path, const Eigen::Matrix<S, 3, 1>& scale) {
  auto points = std::make_shared<std::vector<::coal::Vec3s>>();
  auto polygons = std::make_shared<std::vector<::coal::Triangle>>();
  readMesh<S>(path, scale, *points, *polygons);
  // The mesh's own vertices and faces, no hull: coal only adds the neighbours.
  const ::coal::Convex<::coal::Triangle> convex(points, static_cast<unsigned int>(points->size()),
                                                polygons,
                                                static_cast<unsigned int>(polygons->size()));
  return std::make_shared<::coal::Convex<::coal::Triangle>>(convex);
}

namespace {

// Squared thickness ratio below which a point set counts as flat.
constexpr double kFlatVarianceRatio = 1e-12;

// Whether the points are thicker, across their flattest direction, than a
// millionth of their widest spread (eigenvalues of their covariance).
bool spansVolume(const ::coal::Vec3s* begin, const ::coal::Vec3s* end) {
  ::coal::Vec3s mean = ::coal::Vec3s::Zero();
  for (const auto* p = begin; p != end; ++p) mean += *p;
  mean /= static_cast<double>(end - begin);
  ::coal::Matrix3s spread = ::coal::Matrix3s::Zero();
  for (const auto* p = begin; p != end; ++p) spread += (*p - mean) * (*p - mean).transpose();
  const Eigen::SelfAdjointEigenSolver<::coal::Matrix3s> solver(spread, Eigen::EigenvaluesOnly);
  const auto& variances = solver.eigenvalues();  // ascending
  return variances[2] > 0.0 && variances[0] > kFlatVarianceRatio * variances[2];
}

// Whether qhull may take the points: throws for points that are not finite,
// false for points that span no volume.
bool hullable(const ::coal::Vec3s* begin, const ::coal::Vec3s* end) {
  // qhull is not safe on NaN or infinite input (it may crash outright), so
  // such a mesh, which the mesh readers refuse, is refused here too.
  for (const auto* p = begin; p != end; ++p) {
    if (!p->allFinite()) {
      throw std::invalid_argument("convexHullOfMesh: vertex " + std::to_string(p - begin) +
                                  " of the mesh is not a finite number; no hull is built.");
    }
  }
  // qhull reports flat input on an error stream coal leaves unset, and
  // crashes doing so: only points that span a volume reach it.
  return spansVolume(begin, end);
}

// Hulls by the vertices they were made from. Every planner made for a robot
// loads its meshes afresh, and qhull costs far more than comparing points, so
// a mesh seen before gets the hull made then (hulls are never changed after).
// A look-up reads the mesh's points twice (hash, comparison) and copies none.
// Scenes whose meshes change (a perception mesh per frame) would grow it
// without end: once it holds kCapacity hulls, those no checker holds go.
class HullCache {
 public:
  static constexpr std::size_t kCapacity = 256;

  static HullCache& instance() {
    static HullCache cache;
    return cache;
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  std::shared_ptr<::coal::ConvexBase> hullOf(const ::coal::Vec3s* begin, const ::coal::Vec3s* end) {
    const std::size_t key = hashOf(begin, end);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto range = entries_.equal_range(key);
      for (auto it = range.first; it != range.second; ++it) {
        const auto& points = *it->second.points;
        if (std::equal(begin, end, points.begin(), points.end())) return it->second.hull;
      }
    }
    if (!hullable(begin, end)) return nullptr;
    auto copy = std::make_shared<std::vector<::coal::Vec3s>>(begin, end);
    std::shared_ptr<::coal::ConvexBase> hull;
    try {
      hull.reset(::coal::ConvexBase::convexHull(copy, static_cast<unsigned int>(copy->size()),
                                                false, ""));
      hull->computeLocalAABB();
    } catch (const std::exception&) {
      hull = nullptr;  // degenerate (flat) meshes have no hull
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kCapacity) {
      for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.hull.use_count() <= 1 ? entries_.erase(it) : std::next(it);
    }
    entries_.emplace(
        key, Entry{std::make_shared<const std::vector<::coal::Vec3s>>(begin, end), hull});
    return hull;
  }

 private:
  struct Entry {
    std::shared_ptr<const std::vector<::coal::Vec3s>> points;
    std::shared_ptr<::coal::ConvexBase> hull;
  };

  // Over the values' bits: equal points hash alike (0 and -0 apart, which
  // only costs a second hull).
  static std::size_t hashOf(const ::coal::Vec3s* begin, const ::coal::Vec3s* end) {
    std::uint64_t h = static_cast<std::uint64_t>(end - begin);
    for (const auto* p = begin; p != end; ++p) {
      for (int k = 0; k < 3; ++k) {
        std::uint64_t bits;
        const double value = (*p)[k];
        std::memcpy(&bits, &value, sizeof bits);
        h = (h ^ bits) * 0x100000001b3ull;
        h ^= h >> 29;
      }
    }
    return static_cast<std::size_t>(h);
  }

  std::mutex mutex_;
  std::unordered_multimap<std::size_t, Entry> entries_;
};

}  // namespace

std::size_t cachedHullCount() { return HullCache::instance().size(); }

std::shared_ptr<::coal::ConvexBase> convexHullOfMesh(const ::coal::CollisionGeometry& geometry) {
  if (geometry.getObjectType() != ::coal::OT_BVH) return nullptr;
  const auto* mesh = dynamic_cast<const ::coal::BVHModelBase*>(&geometry);
  if (mesh == nullptr || !mesh->vertices || mesh->num_vertices < 4) return nullptr;
  const ::coal::Vec3s* begin = mesh->vertices->data();
  return HullCache::instance().hullOf(begin, begin + mesh->num_vertices);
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
